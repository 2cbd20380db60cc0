#include "state/state_log.h"

Q_LOGGING_CATEGORY(lcState, "vantle.state", QtWarningMsg)
