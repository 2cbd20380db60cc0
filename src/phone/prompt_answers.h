#pragma once

#include "phone/find_session.h"
#include "phone/phone_route.h"
#include "phone/prompt_screen.h"
#include "protocol/wire_phone_requests.h"
#include "terminals/prompt_option_selection.h"

#include <QObject>

#include <memory>

namespace vantle {

class AgentSession;
class CmuxAgentScan;
class InputDelivery;
class NativeSessionsManager;
class Outbox;
class SessionEngineStates;
class SessionRegistry;

// The phone's answers to an agent's prompts: a native session gets the
// decision in words; a terminal gets a reply typed, an option selected on
// screen or the keys of approve and deny, once the screen still shows the
// prompt. An answer that sets the agent working says so to every phone.
class PromptAnswers : public QObject, public PhoneHandlers {
public:
    struct Parts {
        SessionRegistry& registry;
        SessionEngineStates& engineStates;
        InputDelivery& input;
        NativeSessionsManager& nativeSessions;
        PromptScreen& screen;
        CmuxAgentScan& cmuxAgents;
    };
    PromptAnswers(Parts parts, Outbox& outbox);

    QList<PhoneRoute> routes() override;

    QCoro::Task<void> handlePromptAnswer(WireEnvelope envelope);
    // Records an answered prompt and, when it set the agent working, says so;
    // nothing for a session the registry no longer holds.
    void markAnsweredRunning(const std::shared_ptr<AgentSession>& session, const QString& signature,
                             bool setsRunning);

    // The signature of the prompt the session is answering.
    QString recordPromptAnswer(const AgentSession& session) const;
    qint64 recordedOptionCount(const AgentSession& session) const;
    // The option number bounded by the options the prompt offers.
    qint64 clampedOption(const AgentSession& session, qint64 option, qint64 recordedOptions) const;
    // The agent kinds whose prompts are numbered menus.
    static bool isOptionIndexKind(const QString& kindName);

    PromptOptionSelection& optionSelection() { return optionSelection_; }

private:
    void broadcastIdleState(const AgentSession& session);
    bool stillRegistered(const AgentSession& session) const;
    // The text through the session's queue; in the same turn, when no route
    // took it and the session is still registered, `fallback` through its
    // PTY session.
    QCoro::Task<bool> typeWithFallback(const SessionCommand<WirePromptAnswer>& command,
                                       QString text, bool submit, QByteArray fallback);

    Parts parts_;
    Outbox& outbox_;
    PromptOptionSelection optionSelection_;
};

} // namespace vantle
