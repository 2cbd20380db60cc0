#include "transcripts/chat_limits.h"

#include "discovery/display_title.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace vantle {

namespace {

const QString kTruncatedMarker = QStringLiteral("\n\u2026 (truncated)");

// Below U+0300 every code point is a cluster of its own, CR LF aside.
bool isSimpleText(const QString& text) {
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x300; });
}

void cutField(std::optional<QString>& field, qsizetype limit) {
    if (!field)
        return;
    if (auto cut = firstGraphemes(*field, limit))
        field = *cut + kTruncatedMarker;
}

qsizetype fieldCount(const std::optional<QString>& field) {
    return field ? graphemeCount(*field) : 0;
}

} // namespace

qsizetype graphemeCount(const QString& text) {
    if (isSimpleText(text))
        return text.size() - text.count(QLatin1String("\r\n"));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

std::optional<QString> firstGraphemes(const QString& text, qsizetype limit) {
    // A cluster is at least one code unit, so a short text cannot be over.
    if (text.size() <= limit)
        return std::nullopt;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    qsizetype end = 0;
    while (count < limit) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1)
            return std::nullopt;
        end = next;
        ++count;
    }
    if (end >= text.size())
        return std::nullopt;
    return text.left(end);
}

WireChatMessage truncateChatMessage(const WireChatMessage& message, qsizetype textLimit,
                                    qsizetype resultLimit) {
    WireChatMessage cut = message;
    for (WireChatBlock& block : cut.blocks) {
        cutField(block.text, textLimit);
        cutField(block.toolTarget, kChatToolTargetLimit);
        cutField(block.result, resultLimit);
    }
    return cut;
}

QList<WireChatMessage> limitChatMessages(const QList<WireChatMessage>& messages) {
    const qsizetype first = std::max<qsizetype>(0, messages.size() - kChatMessageLimit);
    QList<WireChatMessage> kept;
    qsizetype total = 0;
    for (qsizetype i = messages.size() - 1; i >= first; --i) {
        WireChatMessage cut = truncateChatMessage(messages[i], kChatTextLimit, kChatResultLimit);
        qsizetype size = 0;
        for (const WireChatBlock& block : cut.blocks) {
            size += fieldCount(block.text) + fieldCount(block.result) +
                    fieldCount(block.toolTarget) + fieldCount(block.toolName) + 32;
        }
        total += size;
        if (total > kChatCharacterBudget && !kept.isEmpty())
            break;
        kept.append(std::move(cut));
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

QString previewText(const QString& text) {
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QString line = lines.isEmpty() ? text : lines.first();

    line = trimBlanks(line);

    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString joined = words.mid(0, 8).join(QLatin1Char(' '));
    if (auto cut = firstGraphemes(joined, 52))
        return *cut + QStringLiteral("\u2026");
    return joined;
}

} // namespace vantle
