// Fuzz entry: arbitrary text as an aider chat history, read whole and read as
// a file that grew in two writes; both reads give the same newest messages.
#include "transcripts/aider_chat_history.h"
#include "transcripts/chat_limits.h"

#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

void writeAiderFuzzFile(const QString& path, const QByteArray& bytes, bool append) {
    QFile file(path);
    if (!file.open(append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantle;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    const QList<WireChatMessage> messages = AiderChatHistory::chatMessagesOfText(text);
    for (qsizetype i = 0; i < messages.size(); ++i) {
        // Ids and times are the message's index; every message has its one text.
        if (messages[i].id != QStringLiteral("aider-%1").arg(i) || messages[i].ts != double(i) ||
            messages[i].blocks.size() != 1 || messages[i].blocks[0].text->isEmpty())
            std::abort();
    }

    static QTemporaryDir folder;
    const QString path = folder.filePath(QLatin1String(AiderChatHistory::kFileName));
    // Split where the first byte says: the first read may end inside a line.
    const qsizetype split = bytes.isEmpty() ? 0 : quint8(bytes[0]) % (bytes.size() + 1);
    writeAiderFuzzFile(path, bytes.left(split), false);
    (void)AiderChatHistory::chatMessages(path);
    writeAiderFuzzFile(path, bytes.mid(split), true);
    const QList<WireChatMessage> read = AiderChatHistory::chatMessages(path);
    // Whole lines must be UTF-8; an unended last line that is not (also one
    // cut inside a character) waits.
    const qsizetype whole = bytes.lastIndexOf('\n') + 1;
    QList<WireChatMessage> expected;
    if (QByteArrayView(bytes).first(whole).isValidUtf8()) {
        const QByteArray readable =
            QByteArrayView(bytes).sliced(whole).isValidUtf8() ? bytes : bytes.left(whole);
        QStringDecoder strict(QStringDecoder::Utf8);
        expected = AiderChatHistory::chatMessagesOfText(strict.decode(readable));
    }
    expected = expected.mid(qMax<qsizetype>(0, expected.size() - kChatMessageLimit));
    if (read != expected)
        std::abort();
    return 0;
}
