#include "services/services_log.h"

Q_LOGGING_CATEGORY(lcServices, "vantle.services", QtInfoMsg)
