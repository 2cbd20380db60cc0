#include "ui/agent_controls.h"

#include "app/agent_core.h"
#include "link/pairing_store.h"

namespace vantle {

CoreAgentControls::CoreAgentControls(AgentCore& core, QObject* parent)
    : AgentControls(parent), core_(core) {}

void CoreAgentControls::setTerminalControl(bool enabled) {
    core_.terminalControlEnabled.set(enabled);
    core_.defaults().setBool(QStringLiteral("vantle.terminalControlEnabled"), enabled);
}

void CoreAgentControls::enableTerminalControl() {
    setTerminalControl(true);
}

void CoreAgentControls::disableTerminalControl() {
    setTerminalControl(false);
}

void CoreAgentControls::setKeepAwake(bool) {}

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

void CoreAgentControls::setCmuxSocketPassword(const QString& password) {
    if (password == cmuxPassword_)
        return;
    cmuxPassword_ = password;
    emit cmuxSocketPasswordChanged();
}

} // namespace vantle
