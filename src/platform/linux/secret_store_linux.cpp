#include "platform/linux/secret_store_linux.h"

#include "platform/platform_log.h"

#include <QAbstractEventDispatcher>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <qt6keychain/keychain.h>

#include <dlfcn.h>

namespace vantle {

namespace {

const QString kSecretService = QStringLiteral("org.freedesktop.secrets");

// QtKeychain's Secret Service backend (libsecret) answers through GLib's
// default main context, which only GLib's event dispatcher turns by itself.
// Under Qt's own dispatcher the context is turned here, without waiting,
// while a job runs. GLib is loaded with Qt; its symbol is looked up there.
std::unique_ptr<QTimer> turnGlibContextWhileWaiting() {
    const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher || dispatcher->inherits("QEventDispatcherGlib"))
        return nullptr;
    using Iteration = int (*)(void* context, int mayBlock);
    static const auto iterate =
        reinterpret_cast<Iteration>(::dlsym(RTLD_DEFAULT, "g_main_context_iteration"));
    if (!iterate)
        return nullptr;
    auto timer = std::make_unique<QTimer>();
    timer->callOnTimeout([] {
        while (iterate(nullptr, 0) != 0) {
        }
    });
    timer->start(std::chrono::milliseconds(10));
    return timer;
}

// Runs one keychain job to its end and gives its error and data.
template <typename Job> QCoro::Task<std::pair<QKeychain::Error, QByteArray>> runJob(Job* job) {
    job->setAutoDelete(false);
    std::unique_ptr<Job> owner(job);
    const std::unique_ptr<QTimer> turning = turnGlibContextWhileWaiting();
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    QByteArray data;
    if constexpr (std::is_same_v<Job, QKeychain::ReadPasswordJob>)
        data = job->binaryData();
    co_return std::make_pair(job->error(), data);
}

} // namespace

std::unique_ptr<SecretStore> SecretStore::createDefault(const QString& fileFolder) {
    return std::make_unique<LinuxSecretStore>(fileFolder);
}

LinuxSecretStore::LinuxSecretStore(QString fileFolder) : files_(std::move(fileFolder)) {}

QCoro::Task<bool> LinuxSecretStore::secretServiceAvailable() {
    if (!available_) {
        // Asked once, off the main thread: the bus may be slow to answer.
        auto asking = QtConcurrent::run([] {
            QDBusConnection bus = QDBusConnection::sessionBus();
            if (!bus.isConnected())
                return false;
            QDBusConnectionInterface* daemon = bus.interface();
            return daemon->isServiceRegistered(kSecretService).value() ||
                   daemon->activatableServiceNames().value().contains(kSecretService);
        });
        const bool found = co_await asking;
        if (!available_) {
            available_ = found;
            if (!found)
                qCInfo(lcPlatform) << "no Secret Service; secrets are kept in" << files_.folder();
        }
    }
    co_return *available_;
}

QCoro::Task<SecretLookup> LinuxSecretStore::read(QString service, QString account) {
    auto checking = secretServiceAvailable();
    if (!co_await checking)
        co_return files_.readNow(service, account);

    auto* job = new QKeychain::ReadPasswordJob(service);
    job->setKey(account);
    const auto [error, data] = co_await runJob(job);
    if (error == QKeychain::NoError) {
        SecretLookup lookup;
        lookup.status = SecretLookup::Status::found;
        lookup.data = data;
        co_return lookup;
    }
    // An item that an earlier failed keychain write left in the file store.
    SecretLookup fromFile = files_.readNow(service, account);
    if (fromFile.found() || error == QKeychain::EntryNotFound)
        co_return fromFile;
    // The keychain could not be read. If it never took one of our items (a
    // keyring that cannot unlock here, say), the file store is the only place
    // they can be, and its answer stands; otherwise the read failed.
    if (!files_.keychainHeldItems())
        co_return fromFile;
    SecretLookup failed;
    failed.status = SecretLookup::Status::failed;
    failed.error = QStringLiteral("the Secret Service could not be read (error %1)").arg(error);
    co_return failed;
}

QCoro::Task<bool> LinuxSecretStore::write(QString service, QString account, QByteArray data) {
    auto checking = secretServiceAvailable();
    if (co_await checking) {
        auto* job = new QKeychain::WritePasswordJob(service);
        job->setKey(account);
        job->setBinaryData(data);
        const auto result = co_await runJob(job);
        if (result.first == QKeychain::NoError) {
            files_.markKeychainHeldItems();
            files_.removeNow(service, account);
            co_return true;
        }
        qCInfo(lcPlatform) << "Secret Service write failed; using the file store";
    }
    co_return files_.writeNow(service, account, data);
}

QCoro::Task<bool> LinuxSecretStore::remove(QString service, QString account) {
    bool gone = files_.removeNow(service, account);
    auto checking = secretServiceAvailable();
    if (co_await checking) {
        auto* job = new QKeychain::DeletePasswordJob(service);
        job->setKey(account);
        const auto result = co_await runJob(job);
        gone = gone &&
               (result.first == QKeychain::NoError || result.first == QKeychain::EntryNotFound);
    }
    co_return gone;
}

} // namespace vantle
