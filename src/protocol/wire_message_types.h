#pragma once

#include <QLatin1StringView>
#include <QStringView>

#include <array>

namespace vantle::WireType {

// Sent by the phone.
inline constexpr QLatin1StringView handshake{"handshake"};
inline constexpr QLatin1StringView sessionListReq{"session_list_req"};
inline constexpr QLatin1StringView sendInput{"send_input"};
inline constexpr QLatin1StringView sendPrompt{"send_prompt"};
inline constexpr QLatin1StringView setMode{"set_mode"};
inline constexpr QLatin1StringView setModel{"set_model"};
inline constexpr QLatin1StringView setTitle{"set_title"};
inline constexpr QLatin1StringView terminalResize{"terminal_resize"};
inline constexpr QLatin1StringView approveFileChange{"approve_file_change"};
inline constexpr QLatin1StringView rejectFileChange{"reject_file_change"};
inline constexpr QLatin1StringView metricsSubscribe{"metrics_subscribe"};
inline constexpr QLatin1StringView historyRequest{"history_request"};
inline constexpr QLatin1StringView chatRequest{"chat_request"};
inline constexpr QLatin1StringView searchRequest{"search_request"};
inline constexpr QLatin1StringView promptAnswer{"prompt_answer"};
inline constexpr QLatin1StringView killSession{"kill_session"};
inline constexpr QLatin1StringView ardentaSet{"ardenta_set"};
inline constexpr QLatin1StringView pushToken{"push_token"};
inline constexpr QLatin1StringView activityToken{"activity_token"};
inline constexpr QLatin1StringView pushToStartToken{"push_to_start_token"};
inline constexpr QLatin1StringView heartbeat{"heartbeat"};
inline constexpr QLatin1StringView slashCommandsReq{"slash_commands_req"};

// Both directions: a sealed envelope.
inline constexpr QLatin1StringView enc{"enc"};

// Sent by the Mac.
inline constexpr QLatin1StringView keyExchange{"key_exchange"};
inline constexpr QLatin1StringView pairingOffer{"pairing_offer"};
inline constexpr QLatin1StringView pairingRejected{"pairing_rejected"};
inline constexpr QLatin1StringView sessionList{"session_list"};
inline constexpr QLatin1StringView sessionUpdate{"session_update"};
inline constexpr QLatin1StringView agentState{"agent_state"};
inline constexpr QLatin1StringView outputChunk{"output_chunk"};
inline constexpr QLatin1StringView chatSync{"chat_sync"};
inline constexpr QLatin1StringView searchResults{"search_results"};
inline constexpr QLatin1StringView slashCommandsList{"slash_commands_list"};
inline constexpr QLatin1StringView fileChanged{"file_changed"};
inline constexpr QLatin1StringView systemMetrics{"system_metrics"};
inline constexpr QLatin1StringView ardentaState{"ardenta_state"};
inline constexpr QLatin1StringView pushKey{"push_key"};

// Whether only the Mac sends messages of `type`: one that comes to it is its
// own, reflected back.
inline bool sentOnlyByMac(QStringView type) {
    static constexpr std::array kTypes{keyExchange,  pairingOffer, pairingRejected, sessionList,
                                       sessionUpdate, agentState,   outputChunk,     chatSync,
                                       searchResults, slashCommandsList, fileChanged, systemMetrics,
                                       ardentaState,  pushKey};
    for (QLatin1StringView known : kTypes)
        if (type == known)
            return true;
    return false;
}

} // namespace vantle::WireType
