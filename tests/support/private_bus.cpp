#include "support/private_bus.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>

#include <poll.h>
#include <unistd.h>

namespace vantle::test {

PrivateBus::PrivateBus() {
    const QString config = dir_.filePath("bus.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QStringLiteral(
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                   "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                   "<auth>EXTERNAL</auth><policy context=\"default\">"
                   "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                   "<allow own=\"*\"/></policy></busconfig>\n")
                   .arg(dir_.path())
                   .toUtf8());
    file.close();
    daemon_.setProgram("dbus-daemon");
    daemon_.setArguments(
        {"--config-file=" + config, "--nofork", "--nosyslog", "--print-address=1"});
    daemon_.start();
    if (!daemon_.waitForStarted(5000))
        return;
    while (!daemon_.canReadLine() && daemon_.waitForReadyRead(5000)) {
    }
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
}

PrivateBus::~PrivateBus() {
    for (const QString& name : names_)
        QDBusConnection::disconnectFromBus(name);
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.terminate();
        if (!daemon_.waitForFinished(5000))
            daemon_.kill();
        daemon_.waitForFinished(5000);
    }
}

QDBusConnection PrivateBus::connect(const QString& name) {
    names_.append(name);
    return QDBusConnection::connectToBus(address_, name);
}

bool offer(QDBusConnection& bus, const QString& service, const QString& path, QObject* object) {
    return bus.registerObject(path, object,
                              QDBusConnection::ExportScriptableSlots |
                                  QDBusConnection::ExportAllProperties) &&
           bus.registerService(service);
}

UnusableSecretService::UnusableSecretService()
    : savedAddress_(qgetenv("DBUS_SESSION_BUS_ADDRESS")) {
    if (!bus_.isRunning()) {
        why = QStringLiteral("no dbus-daemon");
        return;
    }
    QDBusConnection owner = bus_.connect(QStringLiteral("secret-service-holder"));
    if (!offer(owner, QStringLiteral("org.freedesktop.secrets"),
               QStringLiteral("/org/freedesktop/secrets"), &holder_)) {
        why = QStringLiteral("the Secret Service name could not be taken");
        return;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().toUtf8());
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected() || !session.interface() ||
        !session.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")))
        why = QStringLiteral("this process's session bus was fixed before the test");
}

UnusableSecretService::~UnusableSecretService() {
    qputenv("DBUS_SESSION_BUS_ADDRESS", savedAddress_);
}

FakeLogind::~FakeLogind() {
    for (int fd : readEnds_)
        ::close(fd);
}

QDBusUnixFileDescriptor FakeLogind::Inhibit(const QString& what, const QString& who,
                                            const QString& why, const QString& mode) {
    calls.push_back({what, who, why, mode});
    if (refuse) {
        sendErrorReply(QDBusError::AccessDenied, "refused");
        return {};
    }
    int ends[2];
    if (::pipe(ends) != 0)
        return {};
    readEnds_.push_back(ends[0]);
    QDBusUnixFileDescriptor descriptor(ends[1]); // keeps its own copy
    ::close(ends[1]);
    return descriptor;
}

int FakeLogind::held() const {
    int count = 0;
    for (int fd : readEnds_) {
        pollfd entry{fd, POLLIN, 0};
        // The pipe reports a hang-up once every copy of its write end is closed.
        if (::poll(&entry, 1, 0) == 0 || !(entry.revents & POLLHUP))
            ++count;
    }
    return count;
}

uint FakeScreenSaver::Inhibit(const QString& /*application*/, const QString& reason) {
    reasons << reason;
    active.insert(next_);
    return next_++;
}

void FakeScreenSaver::UnInhibit(uint cookie) {
    ++uninhibited;
    active.remove(cookie);
}

QStringList FakeNotifications::GetCapabilities() {
    ++capabilityRequests;
    return capabilities;
}

void FakeNotifications::CloseNotification(uint id) {
    closed.push_back(id);
}

uint FakeNotifications::Notify(const QString& /*app*/, uint /*replacesID*/, const QString& icon,
                               const QString& summary, const QString& body,
                               const QStringList& actions, const QVariantMap& hints,
                               int /*timeout*/) {
    shown.push_back({next_, summary, body, actions, icon, hints.value("desktop-entry").toString()});
    return next_++;
}

void FakeNotifications::press(uint id, const QString& action) {
    QDBusMessage signal = QDBusMessage::createSignal(
        "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked");
    signal << id << action;
    bus_.send(signal);
}

} // namespace vantle::test
