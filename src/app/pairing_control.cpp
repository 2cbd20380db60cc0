#include "app/pairing_control.h"

#include "app/agent_view.h"
#include "link/pairing_tag.h"
#include "link/phone_name.h"
#include "platform/file_descriptor.h"
#include "platform/unix_socket.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace vantle {

namespace {

// A reply holds the paired devices and the pending requests: small.
constexpr qsizetype kMaxReplyBytes = 1024 * 1024;

struct KindName {
    PairingCommand::Kind kind;
    QLatin1StringView name;
};
constexpr KindName kKindNames[] = {
    {PairingCommand::Kind::status, QLatin1StringView("status")},
    {PairingCommand::Kind::approve, QLatin1StringView("approve")},
    {PairingCommand::Kind::deny, QLatin1StringView("deny")},
    {PairingCommand::Kind::revoke, QLatin1StringView("revoke")},
};

std::optional<PairingCommand::Kind> kindNamed(const QString& name) {
    for (const KindName& entry : kKindNames)
        if (name == entry.name)
            return entry.kind;
    return std::nullopt;
}

QLatin1StringView nameOf(PairingCommand::Kind kind) {
    for (const KindName& entry : kKindNames)
        if (entry.kind == kind)
            return entry.name;
    return {};
}

bool takesTag(PairingCommand::Kind kind) {
    return kind == PairingCommand::Kind::approve || kind == PairingCommand::Kind::deny;
}

QString waitedText(qint64 seconds) {
    if (seconds < 120)
        return QStringLiteral("%1 s").arg(std::max<qint64>(0, seconds));
    return QStringLiteral("%1 min").arg(seconds / 60);
}

QString statusText(const PairingControl::Status& status) {
    QStringList lines;
    lines << QStringLiteral("Pairing code: %1").arg(status.code);
    if (status.pairedDevices.isEmpty())
        lines << QStringLiteral("Paired devices: none");
    else
        lines << QStringLiteral("Paired devices: %1").arg(status.pairedDevices.size());
    for (const PairingControl::Device& device : status.pairedDevices) {
        const QString id = device.id.toString(QUuid::WithoutBraces).toUpper();
        lines << (device.name.isEmpty()
                      ? QStringLiteral("  %1").arg(id)
                      : QStringLiteral("  %1  %2").arg(id, quotedPhoneName(device.name)));
    }
    if (status.pending.isEmpty()) {
        lines << QStringLiteral("Pending requests: none");
    } else {
        lines << QStringLiteral("Pending requests: %1").arg(status.pending.size());
        // The tag first and the name quoted: a name cannot pass for a tag.
        for (const PairingControl::Request& request : status.pending)
            lines << QStringLiteral("  %1  from %2, waiting %3: asks to pair %4")
                         .arg(request.tag, quotedPhoneName(request.name),
                              waitedText(request.waitedSeconds), request.route);
        lines << QStringLiteral("Answer with: vantle-agent pairing approve TAG (or deny TAG)");
    }
    if (status.turnedAway > 0)
        lines << turnedAwayNotice();
    return lines.join(u'\n') + u'\n';
}

PairingReply answerText(const PairingAnswer& answer, const QString& tag, const QString& done) {
    switch (answer.outcome) {
    case PairingAnswer::Outcome::done:
        return {0, QStringLiteral("%1 the request %2 from %3\n")
                       .arg(done, answer.request->tag, quotedPhoneName(answer.request->name))};
    case PairingAnswer::Outcome::unknown:
        return {1, QStringLiteral("no pending request has the tag %1 (see: vantle-agent pairing "
                                  "status)\n")
                       .arg(tag)};
    case PairingAnswer::Outcome::ambiguous:
        return {1, QStringLiteral("more than one pending request has the tag %1; none was "
                                  "answered. Deny them from the console or wait until they end\n")
                       .arg(tag)};
    }
    return {1, QString()};
}

} // namespace

std::variant<PairingCommand, QString> PairingCommand::parse(const QStringList& words) {
    if (words.isEmpty())
        return QStringLiteral("pairing needs a command: status, approve TAG, deny TAG or revoke");
    const auto kind = kindNamed(words.first());
    if (!kind)
        return QStringLiteral("unknown pairing command '%1'").arg(words.first());
    PairingCommand command;
    command.kind = *kind;
    const qsizetype expected = takesTag(*kind) ? 2 : 1;
    if (words.size() < expected)
        return QStringLiteral("pairing %1 needs the request's tag (see: vantle-agent pairing "
                              "status)")
            .arg(words.first());
    if (words.size() > expected)
        return QStringLiteral("unexpected '%1' after pairing %2")
            .arg(words.at(expected), words.first());
    if (takesTag(*kind)) {
        command.tag = normalizedPairingTag(words.at(1));
        if (!isPairingTag(command.tag))
            return QStringLiteral("'%1' is not a pairing tag: two groups of five letters and "
                                  "digits, as shown with the request (the \"-\" between them "
                                  "may be left out)")
                .arg(words.at(1));
    }
    return command;
}

QString PairingCommand::usage() {
    return QStringLiteral(
        "  pairing status       show the pairing code, paired devices and pending requests\n"
        "  pairing approve TAG  let the phone whose request shows TAG pair\n"
        "  pairing deny TAG     turn that request down\n"
        "  pairing revoke       forget every paired phone and make a new code\n");
}

QByteArray PairingCommand::encode() const {
    QJsonObject object{{"pairing", QString(nameOf(kind))}};
    if (takesTag(kind))
        object.insert("tag", tag);
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<PairingCommand> PairingCommand::decode(const QByteArray& line) {
    const QJsonDocument document = QJsonDocument::fromJson(line);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const auto kind = kindNamed(object.value("pairing").toString());
    if (!kind)
        return std::nullopt;
    PairingCommand command;
    command.kind = *kind;
    if (takesTag(*kind)) {
        command.tag = object.value("tag").toString();
        if (!isPairingTag(command.tag))
            return std::nullopt;
    }
    return command;
}

QByteArray PairingReply::encode() const {
    return QJsonDocument(QJsonObject{{"exit", exitCode}, {"text", text}})
        .toJson(QJsonDocument::Compact);
}

std::optional<PairingReply> PairingReply::decode(const QByteArray& bytes) {
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue exit = document.object().value("exit");
    const QJsonValue text = document.object().value("text");
    if (!exit.isDouble() || !text.isString())
        return std::nullopt;
    const double code = exit.toDouble();
    if (!(code >= 0 && code <= 3) || code != double(int(code)))
        return std::nullopt;
    return PairingReply{int(code), text.toString()};
}

PairingReply answerPairingCommand(PairingControl& control, const PairingCommand& command) {
    switch (command.kind) {
    case PairingCommand::Kind::status: return {0, statusText(control.status())};
    case PairingCommand::Kind::approve:
        return answerText(control.answer(command.tag, PairingVerdict::approve), command.tag,
                          QStringLiteral("approved"));
    case PairingCommand::Kind::deny:
        return answerText(control.answer(command.tag, PairingVerdict::deny), command.tag,
                          QStringLiteral("denied"));
    case PairingCommand::Kind::revoke:
        control.revoke();
        return {0, QStringLiteral("every paired device was revoked; the new pairing code is %1\n")
                       .arg(control.status().code)};
    }
    return {1, QString()};
}

PairingReply askRunningAgent(const QString& path, const PairingCommand& command,
                             std::chrono::milliseconds limit) {
    UnixSocket::OwnedConnection connection = UnixSocket::connectOwned(path);
    if (connection.error == UnixSocket::OwnedConnection::Error::notOwned)
        return {3, QStringLiteral("%1 is not this user's; not asking it\n").arg(path)};
    if (connection.fd < 0)
        return {3, QStringLiteral("nothing answers at %1\n").arg(path)};
    std::optional<PairingReply> reply;
    if (UnixSocket::sendAll(connection.fd, command.encode()))
        reply = PairingReply::decode(
            UnixSocket::readReply(connection.fd, limit, limit, kMaxReplyBytes));
    FileDescriptor::close(connection.fd);
    if (!reply)
        return {3, QStringLiteral("the running Vantle agent did not answer (is it an older "
                                  "version?)\n")};
    return *reply;
}

} // namespace vantle
