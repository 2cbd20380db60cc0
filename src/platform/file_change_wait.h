#pragma once

#include "platform/clock.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace vantle {

// Returns after the first of: a write to the file, its growth, deletion or
// renaming, or `timeout` on `clock`. With no path, or a file that cannot be
// watched, it is a plain sleep. Never fails; main thread only.
QCoro::Task<void> awaitFileChange(std::optional<QString> path, Duration timeout, Clock& clock);

} // namespace vantle
