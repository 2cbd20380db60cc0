#pragma once

#include "link/pending_pairing.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <chrono>
#include <optional>
#include <variant>

namespace vantle {

// What a headless agent can be told about pairing from outside its console:
// the code, the paired phones and the requests waiting, and answers to
// requests by the tag the user was shown.
class PairingControl {
public:
    struct Device {
        QUuid id;
        QString name; // as it paired; empty when not known
        bool operator==(const Device&) const = default;
    };
    struct Request {
        QString tag;
        QString name;
        qint64 waitedSeconds = 0;
        QString route; // where it asks, as the console says it
        bool operator==(const Request&) const = default;
    };
    struct Status {
        QString code;
        QList<Device> pairedDevices; // sorted by id
        QList<Request> pending;      // oldest first
        int turnedAway = 0;          // as AgentView::Pairing's
    };

    virtual ~PairingControl() = default;
    virtual Status status() const = 0;
    // The core's one answer step, for the request with `tag`.
    virtual PairingAnswer answer(const QString& tag, PairingVerdict verdict) = 0;
    // Forgets every paired phone and makes a new code.
    virtual void revoke() = 0;
};

// One "vantle-agent pairing ..." command: the words after "pairing".
struct PairingCommand {
    enum class Kind { status, approve, deny, revoke };
    Kind kind = Kind::status;
    QString tag; // approve and deny: in its shown form

    bool operator==(const PairingCommand&) const = default;

    // The words as typed; the error says what is wrong with them.
    static std::variant<PairingCommand, QString> parse(const QStringList& words);
    static QString usage();

    // One line on the agent's control socket, and back.
    QByteArray encode() const;
    static std::optional<PairingCommand> decode(const QByteArray& line);
};

// What the command prints and how it exits.
struct PairingReply {
    // 0 done; 1 the agent could not do it (no such request); 2 the command
    // line is wrong; 3 no agent answered.
    int exitCode = 0;
    QString text;

    bool operator==(const PairingReply&) const = default;

    QByteArray encode() const;
    static std::optional<PairingReply> decode(const QByteArray& bytes);
};

// Carries out `command` on the running agent's side.
PairingReply answerPairingCommand(PairingControl& control, const PairingCommand& command);

// Asks the agent listening at `path` (a socket of this user's alone) and
// waits up to `limit` for its reply. Exit 3 when it could not be asked;
// "nothing answers at PATH" when nothing listens there.
PairingReply askRunningAgent(const QString& path, const PairingCommand& command,
                             std::chrono::milliseconds limit);

} // namespace vantle
