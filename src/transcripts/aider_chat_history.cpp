#include "transcripts/aider_chat_history.h"

#include "platform/opened_file.h"
#include "transcripts/aider_history_parser.h"
#include "transcripts/chat_limits.h"
#include "transcripts/growing_file_read.h"
#include "transcripts/recently_used.h"
#include "transcripts/transcripts_log.h"

#include <QFileInfo>
#include <QStringDecoder>

#include <memory>
#include <mutex>

namespace vantle::AiderChatHistory {

namespace {

constexpr qsizetype kAiderKeptHistories = 8;

// How far one history has been read.
struct AiderHistoryRead {
    GrowingFileRead file{kTailBytes};
    bool invalid = false; // a line read so far is not UTF-8
    AiderHistoryParser parser{kChatMessageLimit};
};

struct AiderHistorySlot {
    std::mutex mutex;
    AiderHistoryRead read;
};

// Calls `visit` with each line of `text`, the pieces between line feeds.
template <typename Visit> void forEachAiderLine(QStringView text, Visit visit) {
    for (qsizetype at = 0;;) {
        const qsizetype newline = text.indexOf(QLatin1Char('\n'), at);
        if (newline < 0) {
            visit(text.mid(at));
            return;
        }
        visit(text.mid(at, newline - at));
        at = newline + 1;
    }
}

std::shared_ptr<AiderHistorySlot> aiderSlotOf(const QString& path) {
    static RecentlyUsed<AiderHistorySlot> histories(kAiderKeptHistories);
    return histories.get(path, [] { return std::make_shared<AiderHistorySlot>(); });
}

// Strict UTF-8; a piece after the file's start keeps a byte order mark as text.
std::optional<QString> decodeAiderText(QByteArrayView bytes, bool atFileStart) {
    QStringDecoder decoder(QStringDecoder::Utf8,
                           atFileStart ? QStringConverter::Flag::Stateless
                                       : QStringConverter::Flag::Stateless |
                                             QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QList<WireChatMessage> readAiderHistory(AiderHistoryRead& read, const QString& path) {
    const auto unread = read.file.unread(OpenedFile::open(path));
    if (!unread)
        return {};
    if (unread->anew) {
        read.invalid = false;
        read.parser = AiderHistoryParser(kChatMessageLimit);
    }
    const QByteArray& bytes = unread->bytes;
    const bool atFileStart = read.file.end() == 0;
    const qsizetype whole = bytes.lastIndexOf('\n') + 1;
    const QByteArrayView lines = QByteArrayView(bytes).first(whole);
    if (!read.invalid && whole > 0) {
        const auto text = decodeAiderText(lines, atFileStart);
        if (text) {
            // Each line here ends with a line feed: the piece after the last is empty.
            forEachAiderLine(QStringView(*text).chopped(1),
                             [&](QStringView line) { read.parser.addLine(line); });
        } else {
            read.invalid = true;
        }
    }
    read.file.advance(lines);
    if (read.invalid) {
        qCDebug(lcTranscripts) << "Aider chat history is not UTF-8:" << path;
        return {};
    }
    // The last line, not ended yet, may still grow: it is read again next time.
    const auto last = decodeAiderText(QByteArrayView(bytes).sliced(whole), read.file.end() == 0);
    if (!last)
        return {};
    AiderHistoryParser parser = read.parser;
    parser.addLine(*last);
    return parser.finish();
}

} // namespace

std::optional<QString> url(const QString& cwd) {
    const QString path = cwd + QLatin1Char('/') + QLatin1String(kFileName);
    if (!QFileInfo::exists(path))
        return std::nullopt;
    return path;
}

QList<WireChatMessage> chatMessages(const QString& path) {
    const std::shared_ptr<AiderHistorySlot> slot = aiderSlotOf(path);
    std::lock_guard lock(slot->mutex);
    return readAiderHistory(slot->read, path);
}

QList<WireChatMessage> chatMessagesOfText(const QString& text) {
    AiderHistoryParser parser;
    forEachAiderLine(text, [&](QStringView line) { parser.addLine(line); });
    return parser.finish();
}

} // namespace vantle::AiderChatHistory
