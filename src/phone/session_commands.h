#pragma once

#include "phone/phone_route.h"
#include "runtime/cancel_token.h"
#include "runtime/clock.h"

#include <QObject>

#include <memory>

namespace vantle {

class CmuxAgentScan;
class InputDelivery;
class NativeSessionsManager;
class PhoneSnapshot;
class ProcessHandle;
class SessionEngineStates;
class SessionRegistry;
class TerminalManager;

// The phone's commands on a session: typing, prompts, mode, model, title,
// terminal size and kill. None answers the phone, not even on failure.
class SessionCommands : public QObject, public PhoneHandlers {
public:
    static constexpr Duration kModePressGap{140};
    static constexpr Duration kKillFollowUp{800};

    struct Parts {
        SessionRegistry& registry;
        TerminalManager& terminals;
        InputDelivery& input;
        NativeSessionsManager& nativeSessions;
        SessionEngineStates& engineStates;
        CmuxAgentScan& cmuxAgents;
    };
    SessionCommands(Parts parts, PhoneSnapshot& snapshot);
    ~SessionCommands() override;

    QList<PhoneRoute> routes() override;

private:
    QCoro::Task<void> handleSendInput(WireEnvelope envelope);
    QCoro::Task<void> handleSendPrompt(WireEnvelope envelope);
    QCoro::Task<void> handleSetMode(WireEnvelope envelope);
    QCoro::Task<void> handleSetModel(WireEnvelope envelope);
    QCoro::Task<void> handleSetTitle(WireEnvelope envelope);
    QCoro::Task<void> handleTerminalResize(WireEnvelope envelope);
    QCoro::Task<void> handleKillSession(WireEnvelope envelope);
    // Sends SIGKILL to a process that outlived its SIGTERM.
    static QCoro::Task<void> killFollowUp(std::shared_ptr<ProcessHandle> process);

    Parts parts_;
    PhoneSnapshot& snapshot_;
    CancelToken ending_; // ends the waits between a command's key presses
};

} // namespace vantle
