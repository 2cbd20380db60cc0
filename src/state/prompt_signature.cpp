#include "state/prompt_signature.h"

#include "discovery/text_trim.h"

#include <algorithm>

namespace vantle {

namespace {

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
