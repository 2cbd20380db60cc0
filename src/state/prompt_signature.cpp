#include "state/prompt_signature.h"

#include <algorithm>

namespace vantle {

namespace {

bool isLineBreak(QChar c) {
    return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar(0x85) ||
           c == QChar(0x2028) || c == QChar(0x2029);
}

QString trimLineBreaks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isLineBreak(text.at(begin)))
        ++begin;
    while (end > begin && isLineBreak(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// Compares by Unicode scalar values (UTF-16 order differs above U+FFFF).
bool scalarLess(const QString& a, const QString& b) {
    const QList<uint> left = a.toUcs4();
    const QList<uint> right = b.toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

} // namespace

QString promptSignature(const QStringList& actions) {
    QStringList trimmed;
    trimmed.reserve(actions.size());
    for (const QString& action : actions)
        trimmed.append(trimLineBreaks(action));
    std::sort(trimmed.begin(), trimmed.end(), scalarLess);
    return trimmed.join(u'|');
}

} // namespace vantle
