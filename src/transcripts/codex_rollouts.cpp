#include "transcripts/codex_rollouts.h"

#include "transcripts/codex_chat_reader.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <memory>
#include <mutex>

namespace vantle {

namespace CodexRollouts {

namespace {

// The first member of a JSON object text in document order (QJsonObject keeps
// its members sorted by name).
std::optional<QString> firstMemberName(const QByteArray& objectText) {
    qsizetype i = 0;
    const auto skipSpace = [&] {
        while (i < objectText.size() && (objectText[i] == ' ' || objectText[i] == '\t' ||
                                         objectText[i] == '\n' || objectText[i] == '\r'))
            ++i;
    };
    skipSpace();
    if (i >= objectText.size() || objectText[i] != '{')
        return std::nullopt;
    ++i;
    skipSpace();
    if (i >= objectText.size() || objectText[i] != '"')
        return std::nullopt;
    const qsizetype start = i++;
    while (i < objectText.size() && objectText[i] != '"')
        i += objectText[i] == '\\' ? 2 : 1;
    if (i >= objectText.size())
        return std::nullopt;
    const QByteArray token = '[' + objectText.mid(start, i - start + 1) + ']';
    const QJsonDocument doc = QJsonDocument::fromJson(token);
    if (!doc.isArray() || !doc.array().first().isString())
        return std::nullopt;
    return doc.array().first().toString();
}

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

std::optional<QJsonObject> responseItemPayload(const QByteArray& line) {
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject object = doc.object();
    const QJsonValue type = object.value(QLatin1String("type"));
    const QJsonValue payload = object.value(QLatin1String("payload"));
    if (!type.isString() || type.toString() != QLatin1String("response_item") ||
        !payload.isObject())
        return std::nullopt;
    return payload.toObject();
}

QString contentText(const QJsonValue& content) {
    if (content.isArray()) {
        const QJsonArray parts = content.toArray();
        const bool allObjects = std::all_of(parts.begin(), parts.end(),
                                            [](const QJsonValue& v) { return v.isObject(); });
        if (!allObjects)
            return {};
        QStringList texts;
        for (const QJsonValue& part : parts) {
            const QJsonValue text = part.toObject().value(QLatin1String("text"));
            if (text.isString())
                texts.append(text.toString());
        }
        return texts.join(u'\n').trimmed();
    }
    if (content.isString())
        return content.toString();
    return {};
}

std::optional<QString> toolTarget(const std::optional<QString>& arguments) {
    if (!arguments)
        return std::nullopt;
    const QByteArray bytes = arguments->toUtf8();
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject object = doc.object();
    const QJsonValue command = object.value(QLatin1String("command"));
    if (command.isArray()) {
        const QJsonArray words = command.toArray();
        if (std::all_of(words.begin(), words.end(),
                        [](const QJsonValue& v) { return v.isString(); })) {
            QStringList parts;
            for (const QJsonValue& word : words)
                parts.append(word.toString());
            return parts.join(u' ');
        }
    }
    if (command.isString())
        return command.toString();
    for (const char* key : {"path", "file_path", "query", "pattern"}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isString())
            return value.toString();
    }
    if (object.isEmpty())
        return std::nullopt;
    const std::optional<QString> first = firstMemberName(bytes);
    if (!first)
        return std::nullopt;
    const QJsonValue value = object.value(*first);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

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
