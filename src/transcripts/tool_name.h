#pragma once

#include <QString>

namespace vantle {

// A tool name as the phone shows it: each word's first character upper-cased,
// the rest lower-cased; only spaces, tabs and line breaks separate words.
QString capitalisedToolName(const QString& name);

} // namespace vantle
