#include "terminals/cmux/cmux_settings_store.h"

#include "appinfo/app_paths.h"
#include "platform/atomic_file.h"
#include "platform/secret_store.h"
#include "systemtext/strict_utf8.h"
#include "terminals/cmux/cmux_socket.h"
#include "terminals/terminals_log.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace vantle {

namespace {

// None when the bytes are not UTF-8; an empty password is one.
std::optional<QString> utf8Text(const QByteArray& bytes) {
    QString text = SystemText::strictUtf8(bytes);
    if (text.isEmpty() && !bytes.isEmpty())
        return std::nullopt;
    return text;
}

// The password of the older settings file; absent when the file is missing,
// unreadable, no file of this user's (a link, a FIFO, another user's) or
// holds no text "socketPassword".
std::optional<QString> readLegacyPassword(const QString& path) {
    const FileRead read = readOwnFile(path, 64 * 1024);
    if (read.foreign)
        qCDebug(lcTerminals) << "older cmux settings file is no file of this user's; not used";
    if (!read.ok)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(read.data);
    const QJsonValue value = document.object().value(QStringLiteral("socketPassword"));
    if (!document.isObject() || !value.isString())
        return std::nullopt;
    return value.toString();
}

QString service() {
    return QString::fromLatin1(StoredCmuxSettings::keychainService);
}

QString account() {
    return QString::fromLatin1(StoredCmuxSettings::keychainAccount);
}

} // namespace

StoredCmuxSettings::StoredCmuxSettings(SecretStore& store, CmuxClient& client, QObject* parent)
    : CmuxSettings(parent), store_(store), client_(client) {}

QString StoredCmuxSettings::legacyFilePath() {
    return AppPaths::supportDirectory() + QStringLiteral("/cmux-settings.json");
}

void StoredCmuxSettings::apply(const QString& password) {
    const bool changed = password != socketPassword_;
    socketPassword_ = password;
    if (!client_.setPassword(password))
        client_.setPassword(std::nullopt); // a stored password we cannot send
    if (changed)
        emit this->changed();
}

QCoro::Task<void> StoredCmuxSettings::load() {
    QPointer<StoredCmuxSettings> self(this);
    SecretStore& store = store_;
    const SecretLookup lookup = co_await store.read(service(), account());
    if (!self)
        co_return;
    if (lookup.found()) {
        if (const std::optional<QString> text = utf8Text(lookup.data)) {
            apply(*text);
            co_return;
        }
    }
    const QString legacyPath = legacyFilePath();
    const std::optional<QString> legacy = readLegacyPassword(legacyPath);
    if (!legacy)
        co_return;
    apply(*legacy);
    if (lookup.status == SecretLookup::Status::failed) {
        // The store may hold a newer password that it could not give us now:
        // use the file's for this run and replace nothing.
        qCDebug(lcTerminals) << "secret store unreadable; older settings file left in place";
        co_return;
    }
    requestSave();
    co_await saved();
    if (!self)
        co_return;
    bool moved = legacy->isEmpty();
    if (!moved) {
        const SecretLookup check = co_await store.read(service(), account());
        if (!self)
            co_return;
        moved = check.found() && check.data == legacy->toUtf8();
    }
    if (moved)
        QFile::remove(legacyPath);
}

void StoredCmuxSettings::setSocketPassword(const QString& password) {
    if (password.contains(QLatin1Char('\n')) || password.contains(QLatin1Char('\r'))) {
        qCDebug(lcTerminals) << "cmux password with a line break refused";
        return;
    }
    apply(password);
    requestSave();
}

void StoredCmuxSettings::requestSave() {
    saveWanted_ = true;
    if (!saving_)
        saveLoop();
}

QCoro::Task<void> StoredCmuxSettings::saveLoop() {
    QPointer<StoredCmuxSettings> self(this);
    saving_ = true;
    // Writes run one at a time, each storing the password of its moment, so
    // the last assignment is what stays stored.
    while (saveWanted_) {
        saveWanted_ = false;
        const QString password = socketPassword_;
        SecretStore& store = store_;
        bool ok = false;
        if (password.isEmpty())
            ok = co_await store.remove(service(), account());
        else
            ok = co_await store.write(service(), account(), password.toUtf8());
        if (!self)
            co_return;
        if (!ok)
            qCDebug(lcTerminals) << "cmux password could not be stored; kept for this run";
    }
    saving_ = false;
    saveDone_.wakeAll();
}

QCoro::Task<void> StoredCmuxSettings::saved() {
    if (saving_)
        co_await saveDone_;
}

} // namespace vantle
