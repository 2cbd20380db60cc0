#include "ui/local_route_notes.h"

#include "app/agent_core.h"
#include "link/local_websocket_server.h"
#include "platform/host_info.h"

namespace vantle {

QString listenProblemText(const AgentCore& core) {
    const auto& failure = core.listenFailure();
    if (!failure)
        return {};
    return QStringLiteral("cannot listen on port %1: %2; trying again every %3 s. Stop the "
                          "program that holds it, or stop this agent and start vantle-agent "
                          "with --port N to use another port")
        .arg(failure->port)
        .arg(failure->reason)
        .arg(std::chrono::duration_cast<std::chrono::seconds>(AgentCore::kListenRetryPeriod)
                 .count());
}

QString advertisementProblemText(AgentCore& core) {
    const auto& problem = core.localServer().advertisementProblem();
    if (!problem || !core.localServer().isListening())
        return {};
    const QStringList addresses = HostInfo::networkAddresses();
    const QString port = QString::number(core.localServer().serverPort());
    if (addresses.isEmpty())
        return QStringLiteral("not advertised on the local network (%1); phones can still "
                              "connect to this machine's address on port %2")
            .arg(*problem, port);
    return QStringLiteral("not advertised on the local network (%1); phones can still connect "
                          "to %2 on port %3")
        .arg(*problem, addresses.join(QLatin1String(" or ")), port);
}

} // namespace vantle
