#pragma once

#include <QString>

namespace vantle::KeyTexts {

// Key texts with a meaning of their own; any other key text is typed as is.
inline const QString shiftTab = QStringLiteral("\x1b[Z");
inline const QString tab = QStringLiteral("\t");
inline const QString up = QStringLiteral("\x1b[A");
inline const QString down = QStringLiteral("\x1b[B");
inline const QString enter = QStringLiteral("\r");
inline const QString escape = QStringLiteral("\x1b");
inline const QString ctrlC = QStringLiteral("\x03");
// The line-kill character sent before a text the ptw route submits.
inline const QString ctrlU = QStringLiteral("\x15");

} // namespace vantle::KeyTexts
