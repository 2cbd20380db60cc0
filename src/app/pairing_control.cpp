#include "app/pairing_control.h"

#include "app/agent_core.h"
#include "link/pairing_store.h"
#include "platform/file_descriptor.h"
#include "platform/unix_socket.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace vantle {

namespace {

// A reply holds the paired devices and the pending requests: small.
constexpr qsizetype kMaxReplyBytes = 1024 * 1024;

bool isTag(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^[a-z2-7]{5}$"));
    return form.match(text).hasMatch();
}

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

QString statusText(const PairingControl::Status& status) {
    QStringList lines;
    lines << QStringLiteral("Pairing code: %1").arg(status.code);
    if (status.pairedDevices.isEmpty())
        lines << QStringLiteral("Paired devices: none");
    else
        lines << QStringLiteral("Paired devices: %1").arg(status.pairedDevices.size());
    for (const QUuid& id : status.pairedDevices)
        lines << QStringLiteral("  %1").arg(id.toString(QUuid::WithoutBraces).toUpper());
    if (status.pending.isEmpty()) {
        lines << QStringLiteral("Pending requests: none");
    } else {
        lines << QStringLiteral("Pending requests: %1").arg(status.pending.size());
        for (const PairingControl::Request& request : status.pending)
            lines << QStringLiteral("  %1  \"%2\"").arg(request.tag, request.name);
        lines << QStringLiteral("Answer with: vantle-agent pairing approve TAG (or deny TAG)");
    }
    return lines.join(u'\n') + u'\n';
}

PairingReply answerText(PairingControl::Answer answer, const QString& tag, const QString& done) {
    switch (answer) {
    case PairingControl::Answer::done: return {0, done + u'\n'};
    case PairingControl::Answer::unknownTag:
        return {1, QStringLiteral("no pending request has the tag %1 (see: vantle-agent pairing "
                                  "status)\n")
                       .arg(tag)};
    case PairingControl::Answer::ambiguousTag:
        return {1, QStringLiteral("more than one pending request has the tag %1; none was "
                                  "answered. Deny them from the console or wait until they end\n")
                       .arg(tag)};
    }
    return {1, QString()};
}

} // namespace

CorePairingControl::CorePairingControl(AgentCore& core, std::function<void()> revokeAll)
    : core_(core), revokeAll_(std::move(revokeAll)) {}

PairingControl::Status CorePairingControl::status() const {
    Status status;
    status.code = core_.pairingStore().code();
    status.pairedDevices = core_.pairingStore().pairedDevices.values();
    std::sort(status.pairedDevices.begin(), status.pairedDevices.end(),
              [](const QUuid& a, const QUuid& b) { return a.toString() < b.toString(); });
    for (const PendingPairing& request : core_.pendingPairings())
        status.pending.append({request.tag, request.name});
    return status;
}

template <typename Act>
PairingControl::Answer CorePairingControl::answer(const QString& tag, Act act) {
    const QList<PendingPairing> pending = core_.pendingPairings();
    std::optional<PendingPairing> found;
    for (const PendingPairing& request : pending) {
        if (request.tag != tag)
            continue;
        // Two requests under one tag cannot be told apart: neither is chosen.
        if (found)
            return Answer::ambiguousTag;
        found = request;
    }
    if (!found)
        return Answer::unknownTag;
    act(*found);
    return Answer::done;
}

PairingControl::Answer CorePairingControl::approve(const QString& tag) {
    return answer(tag, [this](const PendingPairing& request) { core_.approvePairing(request); });
}

PairingControl::Answer CorePairingControl::deny(const QString& tag) {
    return answer(tag, [this](const PendingPairing& request) { core_.denyPairing(request); });
}

void CorePairingControl::revoke() {
    if (revokeAll_)
        revokeAll_();
    else
        core_.resetPairing();
}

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
        command.tag = words.at(1).trimmed().toLower();
        if (!isTag(command.tag))
            return QStringLiteral("'%1' is not a pairing tag: five letters and digits, as "
                                  "shown with the request")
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
        if (!isTag(command.tag))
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
        return answerText(control.approve(command.tag), command.tag,
                          QStringLiteral("approved the request %1").arg(command.tag));
    case PairingCommand::Kind::deny:
        return answerText(control.deny(command.tag), command.tag,
                          QStringLiteral("denied the request %1").arg(command.tag));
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
        return {3, QStringLiteral("no Vantle agent of this user is running (nothing answers at "
                                  "%1)\n")
                       .arg(path)};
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
