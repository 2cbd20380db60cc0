#pragma once

#include <QString>

namespace vantle {

// The text without blanks (tabs and space separators) at its ends; line
// breaks stay.
QString trimBlanks(const QString& text);

} // namespace vantle

namespace vantle::ProcessScanner {

// Whether a title says nothing of its own: empty, a bare agent name, a path,
// an agent word and a folder around "·", or a single word.
bool isGenericTitle(const QString& title);

} // namespace vantle::ProcessScanner
