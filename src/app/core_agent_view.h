#pragma once

#include "app/agent_view.h"

#include <QList>
#include <QPointer>

#include <functional>
#include <optional>

namespace vantle {

class AgentCore;
class AgentSession;

// The view over a running core: reads its observed fields and parts, answers
// through its commands, and groups its many change callbacks into the view's
// few signals. Outlived by the core.
class CoreAgentView final : public AgentView {
    Q_OBJECT
public:
    // `quit`: how the program ends once asked (the launcher stops the core first).
    explicit CoreAgentView(AgentCore& core, std::function<void()> quit = {},
                           QObject* parent = nullptr);
    ~CoreAgentView() override;

    Routes routes() const override;
    Pairing pairing() const override;
    Machine machine() const override;
    Sessions sessions() const override;
    Settings settings() const override;

    PairingAnswer answerPairing(const PairingRequestChoice& choice,
                                PairingVerdict verdict) override;
    void revokeAllPairings() override;
    void setTerminalControl(bool enabled) override;
    void setKeepAwake(bool enabled) override;
    void setCmuxPassword(const QString& password) override;
    void quit() override;

    // Why the pairings were lost at start (their file was unreadable); absent when they were not.
    std::optional<QString> pairingResetNotice() const;
    // The terminal-control state last asked for, while that request runs.
    std::optional<bool> terminalControlRequest() const { return requested_; }

    // A waiting request as the user is shown it.
    static PairingRequest shownRequest(const PendingPairing& request);

private:
    void watchCore();
    // Follows each session's shown fields; the list's own changes come from the registry.
    void watchSessions();
    void sayRoute(const QString& line);
    QString listenProblem() const;
    QString advertisementProblem() const;

    AgentCore& core_;
    std::function<void()> quit_;
    std::optional<bool> requested_;
    quint64 requests_ = 0;
    QList<QPointer<AgentSession>> watched_;
};

} // namespace vantle
