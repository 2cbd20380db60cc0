#pragma once

// A private D-Bus daemon for one test, and small services on it standing in
// for logind, the screen saver, UPower and the notification service. Each
// records the calls it receives.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QProcess>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

#include <vector>

namespace vantle::test {

// A bus of our own: a dbus-daemon started for the test and ended with it.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool isRunning() const { return !address_.isEmpty(); }
    QString address() const { return address_; }
    // A new connection to the bus; closed when the bus ends.
    QDBusConnection connect(const QString& name);

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

// org.freedesktop.login1.Manager: Inhibit hands out the write end of a pipe,
// so the test sees when the last copy of the descriptor is closed.
class FakeLogind : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    ~FakeLogind() override;
    struct Call {
        QString what, who, why, mode;
    };
    std::vector<Call> calls;
    bool refuse = false;
    // Inhibitors whose descriptor is still open somewhere.
    int held() const;

public slots:
    Q_SCRIPTABLE QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who,
                                                 const QString& why, const QString& mode);

private:
    std::vector<int> readEnds_;
};

// org.freedesktop.ScreenSaver: cookies in, cookies out.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QStringList reasons;
    QSet<uint> active;
    int uninhibited = 0;

public slots:
    Q_SCRIPTABLE uint Inhibit(const QString& application, const QString& reason);
    Q_SCRIPTABLE void UnInhibit(uint cookie);

private:
    uint next_ = 100;
};

// org.freedesktop.UPower with its OnBattery property.
class FakeUPower : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UPower")
    Q_PROPERTY(bool OnBattery READ onBattery)
public:
    bool onBattery() const { return battery; }
    bool battery = false;
};

// org.freedesktop.Notifications: records what is shown and can play the
// user pressing a button.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit FakeNotifications(QDBusConnection bus) : bus_(std::move(bus)) {}
    struct Shown {
        uint id;
        QString summary;
        QString body;
        QStringList actions;
        QString icon;
        // The "desktop-entry" hint.
        QString desktopEntry;
    };
    std::vector<Shown> shown;
    // The ids asked to be closed, in order.
    std::vector<uint> closed;
    int capabilityRequests = 0;
    // What GetCapabilities answers.
    QStringList capabilities{"actions", "body"};
    // Emits ActionInvoked from the service's own connection.
    void press(uint id, const QString& action);

public slots:
    Q_SCRIPTABLE QStringList GetCapabilities();
    Q_SCRIPTABLE uint Notify(const QString& app, uint replacesID, const QString& icon,
                             const QString& summary, const QString& body,
                             const QStringList& actions, const QVariantMap& hints, int timeout);
    Q_SCRIPTABLE void CloseNotification(uint id);

private:
    QDBusConnection bus_;
    uint next_ = 1;
};

// Points this process's session bus at a private bus on which the Secret
// Service's name is held by an object that answers no call, as a keyring
// that cannot be unlocked here does. The session bus is fixed at its first
// use in a process: `ready()` is false (with `why`) when that happened before.
class UnusableSecretService {
public:
    UnusableSecretService();
    ~UnusableSecretService();
    UnusableSecretService(const UnusableSecretService&) = delete;
    UnusableSecretService& operator=(const UnusableSecretService&) = delete;

    bool ready() const { return why.isEmpty(); }
    QString why;

private:
    PrivateBus bus_;
    QObject holder_;
    QByteArray savedAddress_;
};

// Registers `object` at `path` under the well-known `service` name on `bus`.
bool offer(QDBusConnection& bus, const QString& service, const QString& path, QObject* object);

} // namespace vantle::test
