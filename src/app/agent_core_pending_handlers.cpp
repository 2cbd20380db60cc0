#include "app/agent_core.h"

// Phone commands whose subsystems are not built yet. Each keeps its place in
// the routing table and ignores the message until its subsystem replaces it.

namespace vantle {

QCoro::Task<void> AgentCore::handleChatRequest(WireEnvelope, QUuid) {
    co_return;
}
QCoro::Task<void> AgentCore::handleSearchRequest(WireEnvelope, QUuid) {
    co_return;
}
QCoro::Task<void> AgentCore::handleArdentaCommand(WireEnvelope) {
    co_return;
}
QCoro::Task<void> AgentCore::handleSlashCommandsRequest(WireEnvelope, QUuid) {
    co_return;
}

} // namespace vantle
