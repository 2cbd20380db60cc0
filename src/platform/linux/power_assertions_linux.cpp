#include "platform/linux/power_assertions_linux.h"

#include "platform/atomic_file.h"
#include "platform/file_descriptor.h"
#include "platform/linux/dbus_call.h"
#include "platform/platform_log.h"
#include "systemtext/kernel_text.h"

#include <QCoro/QCoroFuture>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDir>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>

namespace vantle {

namespace {

const QString kApplicationName = QStringLiteral("Vantle Agent");

bool powerSuppliesOnBattery(const QString& root) {
    const QDir folder(QDir(root).filePath("sys/class/power_supply"));
    std::vector<KernelText::PowerSupply> supplies;
    for (const QString& name :
         folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name)) {
        const FileRead uevent = readWholeFile(folder.filePath(name + "/uevent"), 64 * 1024);
        if (uevent.ok)
            supplies.push_back(KernelText::parsePowerSupply(uevent.data));
    }
    return KernelText::onBattery(supplies);
}

// A failed call's reason as the bus gave it.
QString dbusErrorText(const QDBusMessage& reply) {
    if (!reply.errorMessage().isEmpty())
        return reply.errorMessage();
    return reply.errorName().isEmpty() ? QStringLiteral("no answer") : reply.errorName();
}

} // namespace

std::unique_ptr<PowerAssertions> PowerAssertions::createDefault() {
    return std::make_unique<LinuxPowerAssertions>(QDBusConnection::systemBus(),
                                                  QDBusConnection::sessionBus());
}

LinuxPowerAssertions::LinuxPowerAssertions(QDBusConnection systemBus, QDBusConnection sessionBus,
                                           QString root)
    : system_(std::move(systemBus)), session_(std::move(sessionBus)), root_(std::move(root)) {}

LinuxPowerAssertions::~LinuxPowerAssertions() {
    for (auto& [id, held] : held_)
        releaseHeld(held);
}

QCoro::Task<quint32> LinuxPowerAssertions::create(Kind kind, QString name) {
    std::weak_ptr<int> alive = alive_;
    Held held;
    auto inhibiting = inhibitIdle(name);
    const Inhibition<int> idle = co_await inhibiting;
    held.inhibitor = idle.token;
    Inhibition<std::optional<quint32>> display;
    if (kind == Kind::preventUserIdleDisplaySleep && !alive.expired()) {
        auto blanking = inhibitScreenSaver(name);
        display = co_await blanking;
        held.cookie = display.token;
    }
    if (alive.expired()) {
        FileDescriptor::close(held.inhibitor);
        co_return quint32(0);
    }
    // The display kind stands on the screen saver (a display kept on keeps
    // the machine up); the system kind on logind.
    const bool taken =
        kind == Kind::preventUserIdleDisplaySleep ? held.cookie.has_value() : held.inhibitor >= 0;
    if (!taken) {
        releaseHeld(held);
        whyRefused_ = kind == Kind::preventUserIdleDisplaySleep ? display.refusal : idle.refusal;
        co_return quint32(0);
    }
    const quint32 id = nextId_++;
    if (nextId_ == 0)
        nextId_ = 1;
    held_.emplace(id, held);
    co_return id;
}

void LinuxPowerAssertions::release(quint32 id) {
    const auto found = held_.find(id);
    if (found == held_.end())
        return;
    releaseHeld(found->second);
    held_.erase(found);
}

void LinuxPowerAssertions::releaseHeld(Held& held) {
    FileDescriptor::close(held.inhibitor);
    if (held.cookie) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
            "org.freedesktop.ScreenSaver", "UnInhibit");
        call << *held.cookie;
        // No answer is awaited: the inhibition also ends with our connection.
        session_.send(call);
        held.cookie.reset();
    }
}

QCoro::Task<LinuxPowerAssertions::Inhibition<int>> LinuxPowerAssertions::inhibitIdle(QString why) {
    QDBusMessage call =
        QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                       "org.freedesktop.login1.Manager", "Inhibit");
    call << QStringLiteral("idle") << kApplicationName << why << QStringLiteral("block");
    auto calling = callDBus(system_, call);
    const QDBusMessage reply = co_await calling;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCDebug(lcPlatform) << "logind inhibit failed:" << reply.errorMessage();
        co_return Inhibition<int>{
            -1,
            QStringLiteral("logind did not hold off idle sleep (%1)").arg(dbusErrorText(reply))};
    }
    const auto descriptor = reply.arguments().constFirst().value<QDBusUnixFileDescriptor>();
    if (!descriptor.isValid())
        co_return Inhibition<int>{
            -1, QStringLiteral("logind gave no inhibitor to hold off idle sleep")};
    // Our own copy: the inhibition lasts until it is closed.
    const int own = fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 3);
    co_return Inhibition<int>{own, own < 0 ? QStringLiteral("no descriptor was free to hold "
                                                            "logind's inhibitor")
                                           : QString()};
}

QCoro::Task<LinuxPowerAssertions::Inhibition<std::optional<quint32>>>
LinuxPowerAssertions::inhibitScreenSaver(QString why) {
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.ScreenSaver",
                                                       "/org/freedesktop/ScreenSaver",
                                                       "org.freedesktop.ScreenSaver", "Inhibit");
    call << kApplicationName << why;
    auto calling = callDBus(session_, call);
    const QDBusMessage reply = co_await calling;
    const std::optional<quint32> cookie = replyUInt(reply);
    if (cookie)
        co_return Inhibition<std::optional<quint32>>{cookie, QString()};
    qCDebug(lcPlatform) << "screen saver inhibit failed:" << reply.errorMessage();
    co_return Inhibition<std::optional<quint32>>{
        std::nullopt, QStringLiteral("the screen saver did not keep the display on (%1)")
                          .arg(dbusErrorText(reply))};
}

QCoro::Task<bool> LinuxPowerAssertions::isOnBattery() {
    QDBusMessage call =
        QDBusMessage::createMethodCall("org.freedesktop.UPower", "/org/freedesktop/UPower",
                                       "org.freedesktop.DBus.Properties", "Get");
    call << QStringLiteral("org.freedesktop.UPower") << QStringLiteral("OnBattery");
    auto calling = callDBus(system_, call);
    const QDBusMessage reply = co_await calling;
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        const QVariant value = reply.arguments().constFirst().value<QDBusVariant>().variant();
        if (value.typeId() == QMetaType::Bool)
            co_return value.toBool();
    }
    // Battery files can be slow to read (the firmware is asked): off the main thread.
    auto reading = QtConcurrent::run(powerSuppliesOnBattery, root_);
    co_return co_await reading;
}

} // namespace vantle
