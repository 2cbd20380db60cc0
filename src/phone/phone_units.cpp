#include "phone/phone_units.h"

#include "link/local_websocket_server.h"
#include "phone/outbox.h"
#include "protocol/wire_message_types.h"

namespace vantle {

PhoneUnits::PhoneUnits(PhoneHost& host, Parts parts, ClientFields clients, PushFields push,
                       Outbox& outbox)
    : outbox(outbox), dispatcher(clients),
      connections(host, clients, parts.localServer, parts.registry, dispatcher, outbox),
      pushes(host, push, connections, outbox, parts.engineStates, parts.cmuxAgentScan,
             parts.secrets),
      snapshot({parts.registry, parts.engineStates, parts.modelCatalog, parts.cmuxAgentScan,
                parts.systemMonitor, parts.ardenta},
               outbox, pushes),
      pairing(host, clients, parts.pairingStore, outbox, snapshot,
              {parts.localServer, parts.relay, connections}),
      commands({parts.registry, parts.terminals, parts.input, parts.nativeSessions,
                parts.engineStates, parts.cmuxAgentScan},
               snapshot),
      promptScreen(parts.registry, parts.terminals, parts.screenReader, parts.screenCapture,
                   parts.cmuxAgentScan),
      promptAnswers({parts.registry, parts.engineStates, parts.input, parts.nativeSessions,
                     promptScreen, parts.cmuxAgentScan},
                    outbox),
      tokens(push, parts.defaults, parts.secrets, parts.fileSystemWatcher, outbox),
      history(parts.forwarding),
      partHandlers({parts.chatTailers, parts.transcriptReaders, parts.ardenta}, outbox),
      states(outbox, pushes) {
    for (PhoneHandlers* unit : std::initializer_list<PhoneHandlers*>{
             &snapshot, &pairing, &commands, &promptAnswers, &tokens, &history, &partHandlers})
        dispatcher.addRoutes(unit->routes());
    // Opening it stamped the connection as seen; nothing else to do.
    dispatcher.addRoutes({{QString(WireType::heartbeat),
                           [](WireEnvelope, QUuid) -> QCoro::Task<void> { co_return; }}});
    // A local connection that proved its key outranks one that only named a
    // device, and only a message the replay window took keeps it alive.
    // A sealed message through the relay shows its keyed phone is still there.
    LocalWebSocketServer& local = parts.localServer;
    dispatcher.onSealedMessageOpened = [&local, &outbox, relay = clients.relayClientID](
                                           const QUuid& id) {
        if (id == relay)
            outbox.relaySealedMessageOpened();
        else
            local.markKeyShown(id);
    };
}

} // namespace vantle
