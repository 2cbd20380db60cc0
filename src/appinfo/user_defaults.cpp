#include "appinfo/user_defaults.h"

#include "appinfo/app_paths.h"
#include "appinfo/appinfo_log.h"
#include "platform/atomic_file.h"
#include "platform/folder_events.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>
#include <utility>

namespace vantle {

namespace {

constexpr qint64 kDefaultsFileLimit = 4 * 1024 * 1024;
// A change of the folder is read once it has been still this long (an editor
// or a shell writing the file in place passes through empty and half-written
// states), or this long after the first change of a run of them.
constexpr int kSettleMs = 150;
constexpr qint64 kLongestUnsettledMs = 1000;

// What was said, kept as digests (a wrong value may be megabytes) and a
// bounded number of them, the oldest forgotten first: each broken state of a
// file, and each wrong value in it, is told once per process, however many
// objects read it.
class Said {
    using Digest = std::pair<size_t, size_t>;

public:
    enum class Kind { problem, wrongValue };
    static Said& instance() {
        static Said said;
        return said;
    }
    // Whether `what` is new for `path`: then it counts as said.
    bool first(const QString& path, Kind kind, const QString& what) {
        // Two hashes of 64 bits under fixed seeds: fast over megabytes, and
        // among the few hundred kept, never the same for two texts in practice.
        const QString text = path + QChar(0) + what;
        const Digest digest{qHash(text, 1), qHash(text, 2)};
        const std::lock_guard lock(mutex_);
        for (const Entry& entry : entries_)
            if (entry.digest == digest)
                return false;
        if (entries_.size() >= kMostKept)
            entries_.pop_front();
        entries_.push_back({path, kind, digest});
        return true;
    }
    // The file reads well again: a later break, even the same, is news.
    void forgetProblems(const QString& path) {
        const std::lock_guard lock(mutex_);
        std::erase_if(entries_, [&](const Entry& entry) {
            return entry.kind == Kind::problem && entry.path == path;
        });
    }
    static constexpr size_t kMostKept = 256;

private:
    struct Entry {
        QString path;
        Kind kind;
        Digest digest;
    };
    std::mutex mutex_;
    std::deque<Entry> entries_;
};

QString typeName(QJsonValue::Type type) {
    switch (type) {
    case QJsonValue::Bool: return QStringLiteral("true or false");
    case QJsonValue::Double: return QStringLiteral("a number");
    case QJsonValue::String: return QStringLiteral("text in double quotes");
    case QJsonValue::Array: return QStringLiteral("a list");
    case QJsonValue::Object: return QStringLiteral("an object");
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Undefined: break;
    }
    return QStringLiteral("nothing");
}

// The keys the agent reads and the type each is read as: a wrong one is told
// as soon as the file holding it is read, not only once its key is looked up
// (some are looked up only when a phone asks).
struct KnownKey {
    const char* key;
    QJsonValue::Type type;
};
constexpr KnownKey kKnownKeys[] = {
    {"vantle.terminalControlEnabled", QJsonValue::Bool},
    {"relayEnabled", QJsonValue::Bool},
    {"relayWSURL", QJsonValue::String},
    {"ardenta.mode", QJsonValue::String},
    {"ardenta.expiresAt", QJsonValue::Double},
    {"ardenta.keepDisplayAwake", QJsonValue::Bool},
    {"push.token", QJsonValue::String},
    {"push.env", QJsonValue::String},
    {"push.topic", QJsonValue::String},
    {"cloudkit.macRecordName", QJsonValue::String},
    {"osascriptPath", QJsonValue::String},
};

// Tells once per file, key and value that `value` is not of `wanted` type.
void tellWrongType(const QString& path, const QString& key, QJsonValue::Type wanted,
                   const QJsonValue& value) {
    const QString what =
        key + QLatin1Char('=') + QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson());
    // The value itself is not repeated: it may be a token.
    if (Said::instance().first(path, Said::Kind::wrongValue, what))
        std::fprintf(stderr,
                     "vantle-agent: the settings file %s: \"%s\" should be %s, not %s; it is "
                     "ignored.\n",
                     qPrintable(path), qPrintable(key), qPrintable(typeName(wanted)),
                     qPrintable(typeName(value.type())));
}

// The file's folder, or its nearest parent that exists.
QString nearestFolder(const QString& file) {
    QString folder = QFileInfo(file).absolutePath();
    while (!QFileInfo(folder).isDir() && QFileInfo(folder).path() != folder)
        folder = QFileInfo(folder).path();
    return folder;
}

bool onMainThread() {
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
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

int mistakeOffset(const QByteArray& data, const QJsonParseError& error) {
    const int stop = std::clamp(int(error.offset), 0, int(data.size()));
    const auto lastBefore = [&](auto wanted) {
        for (int i = stop - 1; i >= 0; --i)
            if (wanted(data[i]))
                return i;
        return stop;
    };
    switch (error.error) {
    case QJsonParseError::IllegalNumber:
    case QJsonParseError::GarbageAtEnd:
    case QJsonParseError::UnterminatedString:
    case QJsonParseError::TerminationByNumber: return stop;
    case QJsonParseError::MissingObject: return lastBefore([](char c) { return c == ','; });
    default:
        // Otherwise the parser has taken one character past the wrong one.
        return lastBefore([](char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r'; });
    }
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
    adopt(load(), true);
    watchFile();
}

UserDefaults::~UserDefaults() {
    watch_.reset();
    settle_.reset();
    if (!hasUnsavedChanges())
        return;
    const QString keys = waitingKeys();
    save();
    if (hasUnsavedChanges())
        std::fprintf(stderr, "vantle-agent: %s the settings file %s; not saved: %s\n",
                     fileUsable_ ? "could not write" : "still cannot use", qPrintable(path_),
                     qPrintable(keys));
}

UserDefaults::Loaded UserDefaults::load() const {
    Loaded loaded;
    loaded.stamp = fileStamp(path_);
    // Not read at all: far more than settings ever take.
    if (loaded.stamp && loaded.stamp->size > kDefaultsFileLimit) {
        loaded.problem = QStringLiteral("is larger than %1 MiB, far more than settings take; "
                                        "running without it (delete it, or write {} into it)")
                             .arg(kDefaultsFileLimit / (1024 * 1024));
        return loaded;
    }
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
    // Left empty, often for a moment by an editor that writes it in place:
    // nothing to lose, but a write now could be lost under the editor's.
    if (read.data.trimmed().isEmpty()) {
        loaded.problem = QStringLiteral("is empty (write {} into it, or delete it)");
        return loaded;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(read.data, &error);
    if (error.error != QJsonParseError::NoError) {
        const QStringList keys = UserDefaultsText::keysNamed(read.data);
        loaded.problem =
            QStringLiteral("has a mistake at %1 (%2); running without the settings it holds%3")
                .arg(UserDefaultsText::position(read.data,
                                                UserDefaultsText::mistakeOffset(read.data, error)),
                     error.errorString(),
                     keys.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(keys.join(", ")));
    } else if (!document.isObject()) {
        loaded.problem = QStringLiteral("holds no JSON object ({ … }); running without it");
    } else {
        loaded.values = document.object();
    }
    return loaded;
}

void UserDefaults::adopt(Loaded loaded, bool settled) const {
    stamp_ = loaded.stamp;
    fileUsable_ = loaded.values.has_value();
    fileValues_ = loaded.values.value_or(QJsonObject());
    problem_ = loaded.problem;
    if (fileUsable_) {
        Said::instance().forgetProblems(path_);
        for (const KnownKey& known : kKnownKeys) {
            const QString key = QLatin1String(known.key);
            const QJsonValue v = fileValues_.value(key);
            if (!v.isUndefined() && v.type() != known.type)
                tellWrongType(path_, key, known.type, v);
        }
        return;
    }
    qCDebug(lcAppInfo) << "user defaults file not used:" << loaded.problem;
    if (settled)
        tellProblem();
}

void UserDefaults::tellProblem() const {
    // A state the file only passes through while it is written is not told.
    if (!fileUsable_ && Said::instance().first(path_, Said::Kind::problem, problem_))
        std::fprintf(stderr,
                     "vantle-agent: the settings file %s %s. Until it is fixed it is not written "
                     "over; changes made meanwhile are kept in memory and saved once it reads "
                     "again.\n",
                     qPrintable(path_), qPrintable(problem_));
}

bool UserDefaults::settledNow() const {
    return !unsettledSince_.isValid();
}

void UserDefaults::refresh() const {
    reread(settledNow());
}

void UserDefaults::reread(bool settled) const {
    if (fileStamp(path_) == stamp_) {
        if (settled)
            tellProblem(); // read while it was written, and it stayed so
        return;
    }
    adopt(load(), settled);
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

QJsonValue UserDefaults::typed(const QString& key, QJsonValue::Type type) const {
    const QJsonValue v = value(key);
    if (v.isUndefined() || v.type() == type)
        return v;
    tellWrongType(path_, key, type, v);
    return QJsonValue(QJsonValue::Undefined);
}

std::optional<bool> UserDefaults::boolValue(const QString& key) const {
    const QJsonValue v = typed(key, QJsonValue::Bool);
    if (v.isUndefined())
        return std::nullopt;
    return v.toBool();
}

std::optional<QString> UserDefaults::string(const QString& key) const {
    const QJsonValue v = typed(key, QJsonValue::String);
    if (v.isUndefined())
        return std::nullopt;
    return v.toString();
}

std::optional<double> UserDefaults::number(const QString& key) const {
    const QJsonValue v = typed(key, QJsonValue::Double);
    if (v.isUndefined())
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

QString UserDefaults::waitingKeys() const {
    QStringList keys = pending_.keys();
    for (const QString& key : removed_)
        keys << key;
    keys.sort();
    return keys.join(QStringLiteral(", "));
}

void UserDefaults::watchFile() {
    // The folder: an editor saves by writing a new file over the old one. A
    // folder not made yet is waited for in its nearest parent.
    if (!onMainThread())
        return;
    watchedFolder_ = nearestFolder(path_);
    watching_ = std::make_shared<int>(0);
    watch_ = FolderEvents::createDefault()->start({watchedFolder_},
                                                  [this, watching = std::weak_ptr<int>(watching_)] {
                                                      if (!watching.expired())
                                                          onFolderChanged();
                                                  });
}

void UserDefaults::onFolderChanged() {
    if (nearestFolder(path_) != watchedFolder_) {
        // A folder on the way came: watched from now on, then read, so that a
        // file made in it meanwhile is not missed. The old stream is inside
        // this call: it goes once the call is over, and calls nothing meanwhile.
        watching_.reset();
        std::shared_ptr<FolderEventStream> done(std::move(watch_));
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [done] {}, Qt::QueuedConnection);
        watchFile();
    }
    // Read once the writes settle: each change puts the read off a little,
    // up to a longest wait while they go on.
    if (!settle_) {
        settle_ = std::make_unique<QTimer>();
        settle_->setSingleShot(true);
        settle_->setTimerType(Qt::PreciseTimer);
        QObject::connect(settle_.get(), &QTimer::timeout, [this] { onSettleTimer(); });
    }
    lastChange_.start();
    if (!unsettledSince_.isValid())
        unsettledSince_.start();
    const qint64 waited = unsettledSince_.elapsed();
    settle_->start(int(std::clamp<qint64>(kLongestUnsettledMs - waited, 0, kSettleMs)));
}

void UserDefaults::onSettleTimer() {
    if (lastChange_.elapsed() < kSettleMs) {
        // Written for the longest wait: read as it stands, its broken states
        // untold, and again once the writes stop.
        reread(false);
        unsettledSince_.start();
        settle_->start(kSettleMs);
        return;
    }
    unsettledSince_.invalidate();
    reread(true);
}

QString UserDefaults::keysTheFileLacks() const {
    QStringList keys;
    for (auto it = pending_.constBegin(); it != pending_.constEnd(); ++it)
        if (fileValues_.value(it.key()) != it.value())
            keys << it.key();
    for (const QString& key : removed_)
        if (fileValues_.contains(key))
            keys << key;
    keys.sort();
    return keys.join(QStringLiteral(", "));
}

void UserDefaults::save() const {
    // Read again: the user may have written keys (or a mistake) since. A
    // mistake that holds a change back is told at once, settled or not.
    adopt(load(), true);
    if (!fileUsable_) {
        waitedForFix_ = waitedForFix_ || hasUnsavedChanges();
        return;
    }
    // Named when they had waited for the file to be fixed; a change the
    // fixed file already holds is no news.
    const QString keys = waitedForFix_ ? keysTheFileLacks() : QString();
    const auto saved = [&] {
        pending_ = {};
        removed_.clear();
        if (waitedForFix_ && !keys.isEmpty())
            std::fprintf(stderr,
                         "vantle-agent: the settings file %s reads again; the changes made "
                         "meanwhile are saved in it (%s).\n",
                         qPrintable(path_), qPrintable(keys));
        waitedForFix_ = false;
    };
    QJsonObject merged = fileValues_;
    for (const QString& key : removed_)
        merged.remove(key);
    for (auto it = pending_.begin(); it != pending_.end(); ++it)
        merged.insert(it.key(), it.value());
    if (merged == fileValues_) {
        saved();
        return;
    }
    const QString folder = QFileInfo(path_).absolutePath();
    if (!AppPaths::ensureDirectory(folder) ||
        writeUserOwnedFile(path_, QJsonDocument(merged).toJson(QJsonDocument::Indented), 0600) !=
            UserFileWrite::written) {
        qCWarning(lcAppInfo) << "could not write user defaults to" << path_;
        return;
    }
    stamp_ = fileStamp(path_);
    fileValues_ = merged;
    saved();
}

} // namespace vantle
