// Fuzz entry: arbitrary bytes as a Codex rollout, both its header and its chat,
// the chat read whole and read as a file that grew in two writes.
#include "transcripts/chat_limits.h"
#include "transcripts/codex_chat_reader.h"
#include "transcripts/codex_rollouts.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

void writeRolloutFuzzFile(const QString& path, const QByteArray& bytes, bool append) {
    QFile file(path);
    if (!file.open(append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantle;
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)CodexRollouts::sessionMetaOfBytes(bytes);
    const QList<WireChatMessage> messages = CodexRollouts::chatMessagesOfBytes(bytes);
    double last = -1;
    for (const WireChatMessage& message : messages) {
        // Ids and times follow where the line starts, in file order; one block each.
        if (message.id != QStringLiteral("codex-%1").arg(qint64(message.ts)) ||
            message.ts <= last || message.blocks.size() != 1)
            std::abort();
        last = message.ts;
    }

    // Read on after the first write, the rollout gives what a whole read gives.
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("rollout.jsonl"));
    const qsizetype split = bytes.isEmpty() ? 0 : quint8(bytes[0]) % (bytes.size() + 1);
    CodexRolloutReader reader(CodexRollouts::kTailBytes);
    writeRolloutFuzzFile(path, bytes.left(split), false);
    (void)reader.read(path);
    writeRolloutFuzzFile(path, bytes.mid(split), true);
    if (reader.read(path) != messages.mid(qMax<qsizetype>(0, messages.size() - kChatMessageLimit)))
        std::abort();
    return 0;
}
