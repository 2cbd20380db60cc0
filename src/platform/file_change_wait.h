#pragma once

#include "runtime/cancel_token.h"
#include "runtime/clock.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace vantle {

// Returns after the first of: a write to the file, its growth, deletion or
// renaming, `timeout` on `clock`, or `stop` cancelled (at once when it already
// is). With no path, or a file that cannot be watched, it is a plain sleep.
// Never fails; main thread only.
QCoro::Task<void> awaitFileChange(std::optional<QString> path, Duration timeout, Clock& clock,
                                  CancelToken stop = {});

} // namespace vantle
