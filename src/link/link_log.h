#pragma once

#include <QLoggingCategory>

// Debug lines of this library, silent by default:
// QT_LOGGING_RULES="vantle.link.debug=true"; the relay connection has its own,
// "vantle.relay.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcLink)
Q_DECLARE_LOGGING_CATEGORY(lcRelay)
