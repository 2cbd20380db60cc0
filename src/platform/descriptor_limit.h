#pragma once

#include <QtGlobal>

#include <optional>

namespace vantle {

// Raises the soft limit on open descriptors to the hard one, so that many
// phones, sessions and programs fit. Called once at start.
void raiseDescriptorLimit();

// How many more descriptors the process may open under its soft limit now,
// counted in `listing` (the process's descriptor folder): 0 when none was
// free even for the count, absent when it cannot be counted at all (no /proc).
std::optional<qint64> freeDescriptors(const char* listing = "/proc/self/fd");

} // namespace vantle
