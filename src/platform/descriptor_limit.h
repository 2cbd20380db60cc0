#pragma once

#include <QtGlobal>

namespace vantle {

// Raises the soft limit on open descriptors to the hard one, so that many
// phones, sessions and programs fit. Called once at start.
void raiseDescriptorLimit();

// How many more descriptors the process may open under its soft limit now;
// 0 when that cannot even be counted.
qint64 freeDescriptors();

} // namespace vantle
