#include "phone/phone_log.h"

Q_LOGGING_CATEGORY(lcPhone, "vantle.phone", QtInfoMsg)
