#include "platform/user_defaults.h"

#include "platform/app_paths.h"
#include "platform/atomic_file.h"
#include "platform/platform_log.h"

#include <QFileInfo>
#include <QJsonDocument>

namespace vantle {

UserDefaults::UserDefaults(QString path)
    : path_(path.isEmpty() ? AppPaths::userDefaultsFile() : std::move(path)) {
    const FileRead read = readOwnFile(path_, 4 * 1024 * 1024);
    if (read.foreign)
        qCDebug(lcPlatform) << "user defaults file is no file of this user's; ignored";
    if (!read.ok)
        return;
    const QJsonDocument document = QJsonDocument::fromJson(read.data);
    if (document.isObject())
        values_ = document.object();
    else
        qCWarning(lcPlatform) << "ignoring malformed user defaults file" << path_;
}

std::optional<bool> UserDefaults::boolValue(const QString& key) const {
    const QJsonValue value = values_.value(key);
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

std::optional<QString> UserDefaults::string(const QString& key) const {
    const QJsonValue value = values_.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<double> UserDefaults::number(const QString& key) const {
    const QJsonValue value = values_.value(key);
    if (!value.isDouble())
        return std::nullopt;
    return value.toDouble();
}

void UserDefaults::setBool(const QString& key, bool value) {
    set(key, value);
}
void UserDefaults::setString(const QString& key, const QString& value) {
    set(key, value);
}
void UserDefaults::setNumber(const QString& key, double value) {
    set(key, value);
}

void UserDefaults::remove(const QString& key) {
    if (!values_.contains(key))
        return;
    values_.remove(key);
    save();
}

void UserDefaults::set(const QString& key, const QJsonValue& value) {
    if (values_.value(key) == value && values_.contains(key))
        return;
    values_.insert(key, value);
    save();
}

void UserDefaults::save() {
    const QString folder = QFileInfo(path_).absolutePath();
    if (!AppPaths::ensureDirectory(folder) ||
        !writeFileAtomically(path_, QJsonDocument(values_).toJson(QJsonDocument::Indented), 0600))
        qCWarning(lcPlatform) << "could not write user defaults to" << path_;
}

} // namespace vantle
