#pragma once

#include <QLoggingCategory>

// Debug lines of this library: QT_LOGGING_RULES="vantle.phone.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcPhone)
