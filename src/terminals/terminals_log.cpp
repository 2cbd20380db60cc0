#include "terminals/terminals_log.h"

Q_LOGGING_CATEGORY(lcTerminals, "vantle.terminals", QtWarningMsg)
