#include "app/core_log.h"

Q_LOGGING_CATEGORY(lcCore, "vantle.core", QtInfoMsg)
