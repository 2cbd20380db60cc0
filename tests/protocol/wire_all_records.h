#pragma once

#include "protocol/wire_agent_state.h"
#include "protocol/wire_ardenta_state.h"
#include "protocol/wire_chat.h"
#include "protocol/wire_envelope.h"
#include "protocol/wire_file_changed.h"
#include "protocol/wire_output_chunk.h"
#include "protocol/wire_pairing.h"
#include "protocol/wire_phone_requests.h"
#include "protocol/wire_search.h"
#include "protocol/wire_session.h"
#include "protocol/wire_slash_commands.h"
#include "protocol/wire_system_metrics.h"

namespace vantle::test {

template <typename... T> struct TypeList {};

// Every payload record of the protocol, nested ones included.
using AllPayloadRecords = TypeList<
    WireEncrypted, WireHandshake, WireSendInput, WireSendPrompt, WireSetMode, WireSetModel,
    WireSetTitle, WireTerminalResize, WireFileChangeAction, WireHistoryRequest, WireChatRequest,
    WireSearchRequest, WirePromptAnswer, WireKillSession, WireArdentaCommand, WirePushToken,
    WireActivityToken, WirePushToStartToken, WireSlashCommandsRequest, WireSessionList, WireSession,
    WireSession::KindParams, WireAgentState, WirePromptOption, WireErrorDetails, PushPromptPayload,
    WireKeyExchange, WirePairingOffer, WirePairingRejected, WirePushKey, WireOutputChunk,
    WireChatSync, WireChatMessage, WireChatBlock, WireSearchResults, WireSearchMatch,
    WireSlashCommandsList, WireSlashCommand, WireFileChanged, WireSystemMetrics, WireArdentaState>;

} // namespace vantle::test
