#include "transcripts/tool_name.h"

namespace vantle {

QString capitalisedToolName(const QString& name) {
    QString out;
    out.reserve(name.size());
    bool wordStart = true;
    for (const QChar c : name) {
        const bool separator = c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
        out.append(separator   ? QString(c)
                   : wordStart ? QString(c).toUpper()
                               : QString(c).toLower());
        wordStart = separator;
    }
    return out;
}

} // namespace vantle
