#include "platform/user_defaults.h"

#include "platform/app_paths.h"
#include "platform/atomic_file.h"
#include "platform/platform_log.h"

#include <QFileInfo>
#include <QJsonDocument>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

namespace vantle {

namespace {

constexpr qint64 kDefaultsFileLimit = 4 * 1024 * 1024;

// Each broken state of a file is told once per process, however many
// objects read it.
bool firstReportOf(const QString& path, const std::optional<FileStamp>& stamp) {
    static std::mutex mutex;
    static std::set<std::pair<QString, std::tuple<quint64, quint64, qint64, qint64, qint64>>> told;
    const FileStamp s = stamp.value_or(FileStamp{});
    const std::lock_guard lock(mutex);
    return told
        .insert({path, {s.identity.device, s.identity.inode, s.modifiedNs, s.changedNs, s.size}})
        .second;
}

} // namespace

namespace UserDefaultsText {

QString position(const QByteArray& data, int offset) {
    offset = std::clamp(offset, 0, int(data.size()));
    int line = 1;
    int lineStart = 0;
    for (int i = 0; i < offset; ++i) {
        if (data[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    // Columns count characters, not bytes.
    const int column = int(QString::fromUtf8(data.mid(lineStart, offset - lineStart)).size()) + 1;
    return QStringLiteral("line %1, column %2").arg(line).arg(column);
}

QStringList keysNamed(const QByteArray& data, int limit) {
    QStringList keys;
    QByteArray open; // the containers the scan is in, innermost last
    for (qsizetype i = 0; i < data.size() && keys.size() < limit; ++i) {
        const char c = data[i];
        if (c == '{' || c == '[') {
            if (open.size() < 64)
                open.append(c);
        } else if (c == '}' || c == ']') {
            if (!open.isEmpty())
                open.chop(1);
        } else if (c == '"') {
            QByteArray text;
            qsizetype j = i + 1;
            for (; j < data.size() && data[j] != '"' && data[j] != '\n'; ++j) {
                if (data[j] == '\\' && j + 1 < data.size())
                    ++j;
                text.append(data[j]);
            }
            i = j;
            if (open != "{" || j >= data.size() || data[j] != '"')
                continue;
            qsizetype k = j + 1;
            while (k < data.size() &&
                   (data[k] == ' ' || data[k] == '\t' || data[k] == '\r' || data[k] == '\n'))
                ++k;
            const QString key = QString::fromUtf8(text);
            if (k < data.size() && data[k] == ':' && !key.isEmpty() && !keys.contains(key))
                keys.append(key);
        }
    }
    return keys;
}

} // namespace UserDefaultsText

UserDefaults::UserDefaults(QString path)
    : path_(path.isEmpty() ? AppPaths::userDefaultsFile() : std::move(path)) {
    adopt(load());
}

UserDefaults::Loaded UserDefaults::load() const {
    Loaded loaded;
    loaded.stamp = fileStamp(path_);
    const FileRead read = readOwnFile(path_, kDefaultsFileLimit);
    if (read.missing) {
        loaded.values = QJsonObject();
        return loaded;
    }
    if (!read.ok) {
        loaded.problem = read.foreign ? QStringLiteral("is no file of this user's")
                                      : QStringLiteral("cannot be read");
        return loaded;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(read.data, &error);
    if (error.error != QJsonParseError::NoError) {
        const QStringList keys = UserDefaultsText::keysNamed(read.data);
        loaded.problem =
            QStringLiteral("has a mistake at %1 (%2); running without the settings it holds%3")
                .arg(UserDefaultsText::position(read.data, error.offset), error.errorString(),
                     keys.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(keys.join(", ")));
    } else if (!document.isObject()) {
        loaded.problem = QStringLiteral("holds no JSON object ({ … }); running without it");
    } else {
        loaded.values = document.object();
    }
    return loaded;
}

void UserDefaults::adopt(Loaded loaded) const {
    stamp_ = loaded.stamp;
    fileUsable_ = loaded.values.has_value();
    fileValues_ = loaded.values.value_or(QJsonObject());
    if (fileUsable_)
        return;
    qCDebug(lcPlatform) << "user defaults file not used:" << loaded.problem;
    if (firstReportOf(path_, stamp_))
        std::fprintf(stderr,
                     "vantle-agent: the settings file %s %s. Until it is fixed it is not written "
                     "over; changes made meanwhile are kept in memory and saved once it reads "
                     "again.\n",
                     qPrintable(path_), qPrintable(loaded.problem));
}

void UserDefaults::refresh() const {
    if (fileStamp(path_) == stamp_)
        return;
    adopt(load());
    // Changes waiting for a broken file go in once it reads again.
    if (fileUsable_ && hasUnsavedChanges())
        save();
}

QJsonValue UserDefaults::value(const QString& key) const {
    refresh();
    if (removed_.contains(key))
        return QJsonValue(QJsonValue::Undefined);
    if (pending_.contains(key))
        return pending_.value(key);
    return fileValues_.value(key);
}

bool UserDefaults::contains(const QString& key) const {
    return !value(key).isUndefined();
}

std::optional<bool> UserDefaults::boolValue(const QString& key) const {
    const QJsonValue v = value(key);
    if (!v.isBool())
        return std::nullopt;
    return v.toBool();
}

std::optional<QString> UserDefaults::string(const QString& key) const {
    const QJsonValue v = value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

std::optional<double> UserDefaults::number(const QString& key) const {
    const QJsonValue v = value(key);
    if (!v.isDouble())
        return std::nullopt;
    return v.toDouble();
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
    // A key in a broken file may be there: its removal waits with the rest.
    if (!contains(key) && fileUsable_)
        return;
    pending_.remove(key);
    removed_.insert(key);
    save();
}

void UserDefaults::set(const QString& key, const QJsonValue& newValue) {
    if (value(key) == newValue)
        return;
    removed_.remove(key);
    pending_.insert(key, newValue);
    save();
}

void UserDefaults::save() const {
    // Read again: the user may have written keys (or a mistake) since.
    adopt(load());
    if (!fileUsable_)
        return;
    QJsonObject merged = fileValues_;
    for (const QString& key : removed_)
        merged.remove(key);
    for (auto it = pending_.begin(); it != pending_.end(); ++it)
        merged.insert(it.key(), it.value());
    if (merged == fileValues_) {
        pending_ = {};
        removed_.clear();
        return;
    }
    const QString folder = QFileInfo(path_).absolutePath();
    if (!AppPaths::ensureDirectory(folder) ||
        writeUserOwnedFile(path_, QJsonDocument(merged).toJson(QJsonDocument::Indented), 0600) !=
            UserFileWrite::written) {
        qCWarning(lcPlatform) << "could not write user defaults to" << path_;
        return;
    }
    stamp_ = fileStamp(path_);
    fileValues_ = merged;
    pending_ = {};
    removed_.clear();
}

} // namespace vantle
