#include "transcripts/codex_rollouts.h"

#include "transcripts/codex_chat_reader.h"

#include <QHash>

#include <memory>
#include <mutex>

namespace vantle {

namespace CodexRollouts {

namespace {

// What is kept of the rollouts read: every one a session or phone reads
// while their messages fit in this, the least recently read going first.
constexpr qint64 kKeptRolloutBytes = 64 * 1024 * 1024;

struct RolloutReadSlot {
    std::mutex mutex;
    CodexRolloutReader reader{kTailBytes};
};

// The reading state of each rollout by path, bounded by the size of the
// messages each holds rather than by their number.
class RolloutReads {
public:
    std::shared_ptr<RolloutReadSlot> get(const QString& path) {
        std::lock_guard lock(mutex_);
        const auto found = slots_.find(path);
        if (found != slots_.end()) {
            found->used = ++clock_;
            return found->slot;
        }
        auto slot = std::make_shared<RolloutReadSlot>();
        slots_.insert(path, Kept{slot, 0, ++clock_});
        return slot;
    }
    // The messages the rollout's reader holds now weigh `bytes`.
    void weigh(const QString& path, qint64 bytes) {
        std::lock_guard lock(mutex_);
        const auto found = slots_.find(path);
        if (found == slots_.end())
            return;
        total_ += bytes - found->bytes;
        found->bytes = bytes;
        while (total_ > kKeptRolloutBytes && slots_.size() > 1) {
            auto oldest = slots_.end();
            for (auto it = slots_.begin(); it != slots_.end(); ++it)
                if (it.key() != path && (oldest == slots_.end() || it->used < oldest->used))
                    oldest = it;
            if (oldest == slots_.end())
                break;
            total_ -= oldest->bytes;
            slots_.erase(oldest);
        }
    }

private:
    struct Kept {
        std::shared_ptr<RolloutReadSlot> slot;
        qint64 bytes = 0;
        quint64 used = 0;
    };
    std::mutex mutex_;
    QHash<QString, Kept> slots_;
    qint64 total_ = 0;
    quint64 clock_ = 0;
};

RolloutReads& rolloutReads() {
    static RolloutReads reads;
    return reads;
}

qint64 messageBytes(const QList<WireChatMessage>& messages) {
    qint64 bytes = 0;
    for (const WireChatMessage& message : messages) {
        bytes += 256;
        for (const WireChatBlock& block : message.blocks)
            bytes += 2 * (block.text.value_or(QString()).size() +
                          block.result.value_or(QString()).size() +
                          block.toolTarget.value_or(QString()).size());
    }
    return bytes;
}

} // namespace

QList<WireChatMessage> chatMessages(const QString& path) {
    const std::shared_ptr<RolloutReadSlot> slot = rolloutReads().get(path);
    QList<WireChatMessage> messages;
    {
        std::lock_guard lock(slot->mutex);
        messages = slot->reader.read(path);
    }
    rolloutReads().weigh(path, messageBytes(messages));
    return messages;
}

QList<WireChatMessage> chatMessagesOfBytes(const QByteArray& bytes, qint64 offset) {
    // The growing read's rule: whole lines must be UTF-8, an unended last
    // line that is not yet waits.
    const QByteArrayView all(bytes);
    const QByteArrayView lines = all.first(GrowingLines::wholeLength(all));
    CodexChatParser parser;
    if (!GrowingLines::addWhole(parser, lines, offset))
        return {};
    return GrowingLines::withRest(parser, all.sliced(lines.size()), offset + lines.size())
        .messages();
}

} // namespace CodexRollouts

} // namespace vantle
