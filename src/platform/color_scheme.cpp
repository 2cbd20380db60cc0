#include "platform/color_scheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace vantle {

namespace {

const char kService[] = "org.freedesktop.portal.Desktop";
const char kPath[] = "/org/freedesktop/portal/desktop";
const char kInterface[] = "org.freedesktop.portal.Settings";
const char kGroup[] = "org.freedesktop.appearance";
const char kKey[] = "color-scheme";

// The value may come wrapped in one or two variants.
std::optional<uint> unwrap(QVariant value) {
    for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>() &&
                        value.userType() == qMetaTypeId<QDBusVariant>();
         ++depth)
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint number = value.toUInt(&ok);
    return ok ? std::optional<uint>(number) : std::nullopt;
}

} // namespace

ColorSchemeWatcher::ColorSchemeWatcher(QObject* parent) : QObject(parent) {}

std::optional<bool> ColorSchemeWatcher::darkFromSetting(uint value) {
    if (value == 1)
        return true;
    if (value == 2)
        return false;
    return std::nullopt;
}

void ColorSchemeWatcher::start() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    bus.connect(kService, kPath, kInterface, "SettingChanged", this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Read");
    message << QString::fromLatin1(kGroup) << QString::fromLatin1(kKey);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusMessage reply = call->reply();
                if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
                    return;
                if (const auto value = unwrap(reply.arguments().constFirst()))
                    emit preferenceChanged(darkFromSetting(*value));
            });
}

void ColorSchemeWatcher::onSettingChanged(const QString& group, const QString& key,
                                          const QDBusVariant& value) {
    if (group != QLatin1String(kGroup) || key != QLatin1String(kKey))
        return;
    if (const auto number = unwrap(value.variant()))
        emit preferenceChanged(darkFromSetting(*number));
}

} // namespace vantle
