#pragma once

#include "discovery/text_trim.h"

#include <QString>

namespace vantle::ProcessScanner {

// Whether a title says nothing of its own: empty, a bare agent name, a path,
// an agent word and a folder around "·", or a single word.
bool isGenericTitle(const QString& title);

} // namespace vantle::ProcessScanner
