#include "platform/login_item.h"

#include "platform/atomic_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace vantle {

std::unique_ptr<LoginItem> LoginItem::createDefault() {
    return std::make_unique<AutostartLoginItem>();
}

AutostartLoginItem::AutostartLoginItem(QString executable) : executable_(std::move(executable)) {
    if (executable_.isEmpty() && QCoreApplication::instance())
        executable_ = QCoreApplication::applicationFilePath();
}

QString AutostartLoginItem::entryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/vantle-agent.desktop");
}

QByteArray AutostartLoginItem::entryText() const {
    // The path in double quotes; registerItem() refuses paths that would need
    // escapes beyond "%%".
    QString quoted = executable_;
    quoted.replace(QLatin1String("%"), QLatin1String("%%"));
    // The icon by the name the installed desktop entry gives it, so that a
    // session manager listing what starts at login shows the agent's own.
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=Vantle Agent\n"
                                  "Exec=\"%1\"\nIcon=%2\nX-GNOME-Autostart-enabled=true\n")
                       .arg(quoted, QLatin1String(kIconName));
    return text.toUtf8();
}

LoginItem::Status AutostartLoginItem::status() const {
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return Status::notRegistered;
    const QByteArray text = file.read(64 * 1024);
    // An entry the desktop was told to skip does not start anything.
    if (text.contains("\nHidden=true") || text.contains("X-GNOME-Autostart-enabled=false"))
        return Status::notRegistered;
    return Status::enabled;
}

bool AutostartLoginItem::registerItem() {
    const bool plainPath = std::none_of(executable_.begin(), executable_.end(), [](QChar c) {
        return c == u'"' || c == u'`' || c == u'$' || c == u'\\' ||
               c.category() == QChar::Other_Control;
    });
    if (executable_.isEmpty() || !plainPath)
        return false;
    if (!QDir().mkpath(QFileInfo(entryPath()).absolutePath()))
        return false;
    return writeFileAtomically(entryPath(), entryText(), 0644);
}

bool AutostartLoginItem::unregisterItem() {
    QFile file(entryPath());
    return !file.exists() || file.remove();
}

} // namespace vantle
