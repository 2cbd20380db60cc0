#pragma once

#include <QString>

namespace vantle {

namespace ProcessScanner {
// True when the text shows one of the spinner or status characters that agents
// put in their titles while they work.
bool hasStatusGlyph(const QString& text);
} // namespace ProcessScanner

// The text without its leading blanks and status glyphs (check marks,
// spinners); the rest is kept as it is.
QString stripStatusGlyphs(const QString& text);

} // namespace vantle
