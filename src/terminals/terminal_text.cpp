#include "terminals/terminal_text.h"

#include <QRegularExpression>

namespace vantle {

namespace {

bool isTrimmable(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

} // namespace

std::optional<QString> stripANSI(const QString& line) {
    static const QRegularExpression controlSequence(
        QStringLiteral("\\x1b\\[[0-9;?=<>!]*[a-zA-Z@\\^_`\\{|}~]"));
    static const QRegularExpression operatingSystemCommand(
        QStringLiteral("\\x1b\\][^\\x07\\x1b]*(?:\\x07|\\x1b\\\\)"));
    static const QRegularExpression otherEscape(QStringLiteral("\\x1b."));

    QString text = line;
    if (text.contains(QChar(0x1b))) {
        text.remove(controlSequence);
        text.remove(operatingSystemCommand);
        text.remove(otherEscape);
    }
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : std::as_const(text)) {
        const char16_t u = c.unicode();
        if (u == u'\t' || !(u <= 0x1f || u == 0x7f || (u >= 0x80 && u <= 0x9f)))
            kept.append(c);
    }
    qsizetype begin = 0;
    qsizetype end = kept.size();
    while (begin < end && isTrimmable(kept.at(begin)))
        ++begin;
    while (end > begin && isTrimmable(kept.at(end - 1)))
        --end;
    if (begin == end)
        return std::nullopt;
    return kept.mid(begin, end - begin);
}

} // namespace vantle
