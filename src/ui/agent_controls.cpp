#include "ui/agent_controls.h"

#include "app/agent_core.h"
#include "link/pairing_store.h"
#include "platform/detached_tasks.h"
#include "services/ardenta_controller.h"
#include "services/terminal_control_installers.h"
#include "terminals/cmux_settings.h"

#include <QPointer>

namespace vantle {

CoreAgentControls::CoreAgentControls(AgentCore& core, QObject* parent)
    : AgentControls(parent), core_(core) {
    // A phone pairs only by authenticating, so the paired list is redrawn then.
    connect(&core_, &AgentCore::changed, this, [this](AgentCore::Field field) {
        if (field == AgentCore::Field::authenticatedClients)
            emit pairingChanged();
    });
    core_.cmuxSettings().onChange = [self = QPointer<CoreAgentControls>(this)] {
        if (self)
            emit self->cmuxSocketPasswordChanged();
    };
    core_.installers().onStatusChange = [self = QPointer<CoreAgentControls>(this)] {
        if (self)
            emit self->installProblemsChanged();
    };
}

CoreAgentControls::~CoreAgentControls() {
    core_.cmuxSettings().onChange = nullptr;
    core_.installers().onStatusChange = nullptr;
}

void CoreAgentControls::enableTerminalControl() {
    switchTerminalControl(true);
}

void CoreAgentControls::disableTerminalControl() {
    switchTerminalControl(false);
}

void CoreAgentControls::switchTerminalControl(bool enabled) {
    const quint64 request = ++requests_;
    requested_ = enabled;
    emit terminalControlRequestChanged();
    // Only the last request's end clears it: an earlier one ending says nothing
    // of what the user asked for since.
    DetachedTasks::start([](QPointer<CoreAgentControls> self, QCoro::Task<void> switching,
                            quint64 request) -> QCoro::Task<void> {
        co_await switching;
        if (!self || self->requests_ != request)
            co_return;
        self->requested_.reset();
        emit self->terminalControlRequestChanged();
    }(this, enabled ? core_.enableTerminalControl() : core_.disableTerminalControl(), request));
}

void CoreAgentControls::setKeepAwake(bool enabled) {
    // ardentaActive follows through the controller's change callback.
    [](QPointer<AgentCore> core, bool enabled) -> QCoro::Task<void> {
        if (!core)
            co_return;
        if (enabled) {
            auto enabling =
                core->ardenta().enable(ArdentaController::Mode::indefinite, std::nullopt, false);
            co_await enabling;
        } else {
            auto disabling = core->ardenta().disable();
            co_await disabling;
        }
    }(&core_, enabled);
}

QString CoreAgentControls::pairingCode() const {
    return core_.pairingStore().code();
}

QSet<QUuid> CoreAgentControls::pairedDevices() const {
    return core_.pairingStore().pairedDevices;
}

void CoreAgentControls::revokeAllPairings() {
    core_.resetPairing();
    emit pairingChanged();
}

QString CoreAgentControls::cmuxSocketPassword() const {
    return core_.cmuxSettings().socketPassword();
}

void CoreAgentControls::setCmuxSocketPassword(const QString& password) {
    core_.cmuxSettings().setSocketPassword(password);
}

QString CoreAgentControls::installProblems() const {
    return core_.installers().status();
}

} // namespace vantle
