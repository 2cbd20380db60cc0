#pragma once

#include "protocol/wire_chat.h"
#include "protocol/wire_phone_requests.h"

#include <QCoro/QCoroTask>
#include <QUuid>

#include <functional>

namespace vantle {

// The sessions' chat tailers: each follows one session's transcript and tells
// the phones when its chat changes.
class ChatTailers {
public:
    virtual ~ChatTailers() = default;

    // A phone's "chat_request": answers it through `sendChat` and starts the
    // session's tailer anew.
    virtual QCoro::Task<void> chatRequest(WireChatRequest request, QUuid clientID) = 0;
    // Stops the session's tailer; nothing when it has none.
    virtual void stop(const QUuid& sessionID) = 0;

    // Set by the core: one phone, or every authenticated phone. Neither waits.
    std::function<void(const WireChatSync&, const QUuid&)> sendChat;
    std::function<void(const WireChatSync&)> broadcastChat;
};

// No tailer: a chat request goes unanswered.
class NullChatTailers final : public ChatTailers {
public:
    QCoro::Task<void> chatRequest(WireChatRequest, QUuid) override { co_return; }
    void stop(const QUuid&) override {}
};

} // namespace vantle
