#pragma once

#include <QString>

namespace vantle {

// Line feed, vertical tab, form feed, carriage return, next line and the
// Unicode line and paragraph separators.
bool isLineBreak(QChar c);
// The text without white space other than line breaks at either end.
QString trimBlanks(const QString& text);
// The text without line breaks at either end.
QString trimLineBreaks(const QString& text);

} // namespace vantle
