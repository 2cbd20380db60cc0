#include "launcher/launcher_log.h"

Q_LOGGING_CATEGORY(lcLauncher, "vantle.launcher", QtWarningMsg)
