#pragma once

#include <QDBusVariant>
#include <QObject>

#include <optional>

namespace vantle {

// The desktop's light or dark preference, read from the desktop portal's
// appearance setting and followed while it changes. Never blocks.
class ColorSchemeWatcher : public QObject {
    Q_OBJECT
public:
    explicit ColorSchemeWatcher(QObject* parent = nullptr);

    // Asks the portal once and subscribes to its changes.
    void start();

    // The portal's value: 1 prefers dark, 2 prefers light, anything else none.
    static std::optional<bool> darkFromSetting(uint value);

signals:
    // Dark true, light false; absent when the desktop states no preference.
    void preferenceChanged(std::optional<bool> dark);

private slots:
    void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);
};

} // namespace vantle
