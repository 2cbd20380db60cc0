#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>
#include <variant>

namespace vantle {

class AgentCore;

// What a headless agent can be told about pairing from outside its console:
// the code, the paired phones and the requests waiting, and answers to
// requests by the tag the user was shown.
class PairingControl {
public:
    struct Request {
        QString tag;
        QString name;
    };
    struct Status {
        QString code;
        QList<QUuid> pairedDevices; // sorted
        QList<Request> pending;     // oldest first
    };
    enum class Answer { done, unknownTag, ambiguousTag };

    virtual ~PairingControl() = default;
    virtual Status status() const = 0;
    virtual Answer approve(const QString& tag) = 0;
    virtual Answer deny(const QString& tag) = 0;
    // Forgets every paired phone and makes a new code.
    virtual void revoke() = 0;
};

// Over the core's pending requests, answered by the tag each was shown with.
class CorePairingControl : public PairingControl {
public:
    // `revokeAll`: how revoking is done (so those who show the code hear of
    // it); the core's reset when empty.
    explicit CorePairingControl(AgentCore& core, std::function<void()> revokeAll = {});

    Status status() const override;
    Answer approve(const QString& tag) override;
    Answer deny(const QString& tag) override;
    void revoke() override;

private:
    template <typename Act> Answer answer(const QString& tag, Act act);

    AgentCore& core_;
    std::function<void()> revokeAll_;
};

// One "vantle-agent pairing ..." command: the words after "pairing".
struct PairingCommand {
    enum class Kind { status, approve, deny, revoke };
    Kind kind = Kind::status;
    QString tag; // approve and deny: lower case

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
// waits up to `limit` for its reply.
PairingReply askRunningAgent(const QString& path, const PairingCommand& command,
                             std::chrono::milliseconds limit);

} // namespace vantle
