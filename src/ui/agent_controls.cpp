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
    DetachedTasks::start(core_.enableTerminalControl());
}

void CoreAgentControls::disableTerminalControl() {
    DetachedTasks::start(core_.disableTerminalControl());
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
