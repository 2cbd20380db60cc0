#pragma once

#include "phone/history_handler.h"
#include "phone/pairing_handler.h"
#include "phone/part_handlers.h"
#include "phone/phone_connections.h"
#include "phone/phone_dispatcher.h"
#include "phone/phone_snapshot.h"
#include "phone/phone_state_sink.h"
#include "phone/prompt_answers.h"
#include "phone/prompt_screen.h"
#include "phone/push_sender.h"
#include "phone/session_commands.h"
#include "phone/token_handlers.h"

#include <memory>

namespace vantle {

class ArdentaController;
class ChatTailers;
class CmuxAgentScan;
class FileSystemWatcher;
class InputDelivery;
class LocalWebSocketServer;
class ModelCatalog;
class NativeSessionsManager;
class Outbox;
class OutputForwarding;
class PairingStore;
class RelayConnection;
class ScreenCapture;
class SecretStore;
class SessionEngineStates;
class SessionRegistry;
class SystemMonitor;
class TerminalManager;
class TerminalScreenReader;
class TranscriptReaders;
class UserDefaults;

// The phone's side of the core, built from the core's parts and fields: the
// dispatcher with every handler unit's routes, the connections, the snapshot
// and the relay requests. Sending goes through the core's outbox.
class PhoneUnits {
public:
    struct Parts {
        SessionRegistry& registry;
        TerminalManager& terminals;
        TerminalScreenReader& screenReader;
        ScreenCapture& screenCapture;
        InputDelivery& input;
        OutputForwarding& forwarding;
        SessionEngineStates& engineStates;
        NativeSessionsManager& nativeSessions;
        FileSystemWatcher& fileSystemWatcher;
        SystemMonitor& systemMonitor;
        ChatTailers& chatTailers;
        const ModelCatalog& modelCatalog;
        CmuxAgentScan& cmuxAgentScan;
        LocalWebSocketServer& localServer;
        RelayConnection& relay;
        PairingStore& pairingStore;
        UserDefaults& defaults;
        std::shared_ptr<SecretStore> secrets;
        std::shared_ptr<ArdentaController> ardenta;
        std::shared_ptr<TranscriptReaders> transcriptReaders;
    };
    PhoneUnits(PhoneHost& host, Parts parts, ClientFields clients, PushFields push, Outbox& outbox);

    Outbox& outbox;
    PhoneDispatcher dispatcher;
    PhoneConnections connections;
    PushSender pushes;
    PhoneSnapshot snapshot;
    PairingHandler pairing;
    SessionCommands commands;
    PromptScreen promptScreen;
    PromptAnswers promptAnswers;
    TokenHandlers tokens;
    HistoryHandler history;
    PartHandlers partHandlers;
    // Where the state engine sends its states, handed to it when the core is wired.
    PhoneStateSink states;
};

} // namespace vantle
