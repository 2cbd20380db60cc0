#pragma once

#include <QString>
#include <QtGlobal>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace vantle {

class AgentCore;
class AgentView;
class CoreAgentView;
class PairingControl;

// The running agent as the launcher builds it: the core with its parts, the
// view the windows and the console read, and the pairing control the command
// socket answers through. All that lies below stays inside src/app. Main thread only.
class Agent {
public:
    // Plain values only; src/app turns them into the core's options.
    struct Options {
        // The local server's port; absent: the standard one, 0: any free port.
        std::optional<quint16> port;
    };

    // `quit`: how the program ends once the view is asked to quit (the
    // launcher stops the agent first). The core starts from the event loop.
    Agent(Options options, std::function<void()> quit);
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    AgentView& view();
    PairingControl& pairing();
    // Why the pairings were lost at start (their file was unreadable); absent when they were not.
    std::optional<QString> pairingResetNotice() const;

    // Stops the core's loops and servers. Safe to await after the Agent is
    // gone: it touches nothing of it after its first suspension.
    QCoro::Task<void> stop();

private:
    std::unique_ptr<AgentCore> core_;
    std::unique_ptr<CoreAgentView> view_;
    std::unique_ptr<PairingControl> pairing_;
};

} // namespace vantle
