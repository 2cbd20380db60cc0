#include "transcripts/aider_chat_history.h"

#include "platform/opened_file.h"
#include "systemtext/strict_utf8.h"
#include "transcripts/aider_history_parser.h"
#include "transcripts/chat_limits.h"
#include "transcripts/growing_file_read.h"
#include "transcripts/recently_used.h"
#include "transcripts/transcripts_log.h"

#include <QFileInfo>

#include <memory>
#include <mutex>

namespace vantle::AiderChatHistory {

namespace {

constexpr qsizetype kAiderKeptHistories = 8;

constexpr QByteArrayView kByteOrderMark("\xEF\xBB\xBF");

// Strict UTF-8, empty when it is not; a piece after the file's start keeps a
// byte order mark as text (the decoder drops one at the start).
QString decodeAiderText(QByteArrayView bytes, bool atFileStart) {
    QString text = SystemText::strictUtf8(bytes);
    if (atFileStart || !bytes.startsWith(kByteOrderMark))
        return text;
    if (text.isEmpty() && bytes.size() != kByteOrderMark.size())
        return QString(); // not UTF-8
    return QChar(0xFEFF) + text;
}

// The history's lines as the growing read hands them over, already UTF-8.
struct AiderLines {
    AiderHistoryParser parser{kChatMessageLimit};
    void addLine(QByteArrayView line, qint64 offset) {
        parser.addLine(decodeAiderText(line, offset == 0));
    }
};

struct AiderHistorySlot {
    std::mutex mutex;
    GrowingLineReader<AiderLines> lines{kTailBytes, AiderLines{}};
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
    const std::optional<AiderLines> parsed = slot->lines.read(path);
    if (!parsed) {
        qCDebug(lcTranscripts) << "Aider chat history unreadable or not UTF-8:" << path;
        return {};
    }
    return parsed->parser.finish();
}

QList<WireChatMessage> chatMessagesOfText(const QString& text) {
    AiderHistoryParser parser;
    forEachAiderLine(text, [&](QStringView line) { parser.addLine(line); });
    return parser.finish();
}

} // namespace vantle::AiderChatHistory
