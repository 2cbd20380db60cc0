#include "services/install_report.h"

#include <QDir>

namespace vantle {

QString homeRelative(const QString& path, const QString& home) {
    const QString prefix = QDir::cleanPath(home) + QLatin1Char('/');
    if (path.startsWith(prefix))
        return QStringLiteral("~/") + path.mid(prefix.size());
    return path;
}

} // namespace vantle
