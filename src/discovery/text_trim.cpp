#include "discovery/text_trim.h"

namespace vantle {

namespace {

template <typename Drop> QString trimmed(const QString& text, Drop drop) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && drop(text[begin]))
        ++begin;
    while (end > begin && drop(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

bool isLineBreak(QChar c) {
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x0b) ||
           c == QChar(0x0c) || c == QChar(0x85) || c == QChar(0x2028) || c == QChar(0x2029);
}

QString trimBlanks(const QString& text) {
    return trimmed(text, [](QChar c) { return c.isSpace() && !isLineBreak(c); });
}

QString trimLineBreaks(const QString& text) {
    return trimmed(text, isLineBreak);
}

} // namespace vantle
