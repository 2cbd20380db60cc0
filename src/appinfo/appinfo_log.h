#pragma once

#include <QLoggingCategory>

// Debug lines of this library, silent by default:
// QT_LOGGING_RULES="vantle.appinfo.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcAppInfo)
