#include "link/link_log.h"

Q_LOGGING_CATEGORY(lcLink, "vantle.link", QtWarningMsg)
Q_LOGGING_CATEGORY(lcRelay, "vantle.relay", QtWarningMsg)
