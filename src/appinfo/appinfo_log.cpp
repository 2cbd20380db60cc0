#include "appinfo/appinfo_log.h"

Q_LOGGING_CATEGORY(lcAppInfo, "vantle.appinfo", QtWarningMsg)
