#include "services/hook_event_watcher.h"

#include "appinfo/app_paths.h"
#include "platform/bounded_file.h"
#include "runtime/clock.h"
#include "platform/folder_change_log.h"
#include "services/services_log.h"
#include "state/hooks/hook_event_text.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace vantle {

namespace {

// Event files are a few hundred bytes; anything near this is not ours.
constexpr qint64 kFileLimit = 256 * 1024;
constexpr qint64 kMemorySeconds = 120;
constexpr qint64 kMaxAgeSeconds = 60;
// Beyond this a "ts" is no time (and would overflow the conversion).
constexpr double kLatestSeconds = 1e11;

// A required text: present, not null, a string.
std::optional<QString> requiredText(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// An optional key: absent or null gives an empty optional; a wrong type fails.
template <typename T, typename Read>
bool optionalValue(const QJsonObject& object, const char* key, std::optional<T>& out, Read read) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return true;
    auto got = read(value);
    if (!got)
        return false;
    out = std::move(*got);
    return true;
}

std::optional<QString> asText(const QJsonValue& value) {
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<bool> asBool(const QJsonValue& value) {
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

std::optional<qint64> asInteger(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9.0e15)
        return std::nullopt;
    return qint64(number);
}

void remove(const QString& path) {
    if (!QFile::remove(path))
        qCDebug(lcServices) << "could not delete" << path;
}

} // namespace

HookEventWatcher::HookEventWatcher(QString folder, Clock* clock)
    : folder_(std::move(folder)), clock_(clock), changes_(FolderChangeLog::create()) {}

HookEventWatcher::~HookEventWatcher() = default;

void HookEventWatcher::setOnArrival(std::function<void()> onArrival) {
    if (!changes_)
        return;
    changes_->notify(std::move(onArrival));
    // Watched from now on, so a file that comes before the first poll calls too.
    const QString path = folder();
    if (watched_ != path && changes_->watch(path)) {
        if (!watched_.isEmpty())
            changes_->unwatch(watched_);
        watched_ = path;
    }
}

bool HookEventWatcher::mayHaveEvents(const QString& path) {
    if (!changes_)
        return true;
    if (!watched_.isEmpty() && watched_ != path) {
        changes_->unwatch(watched_);
        watched_.clear();
    }
    const std::optional<FolderChangeLog::Changes> changes = changes_->takeChanges();
    bool changed = !listed_ || watched_.isEmpty() || !changes;
    listed_ = true;
    if (changes) {
        const auto found = changes->constFind(path);
        changed = changed || (found != changes->cend() && found->entries);
    }
    // Watched before listing: a file that comes during the listing shows at
    // the next poll. A folder that went and came back is watched anew.
    watched_ = changes_->watch(path) ? path : QString();
    return changed;
}

QString HookEventWatcher::folder() const {
    return folder_.isEmpty() ? AppPaths::vantleEventsDirectory() : folder_;
}

QDateTime HookEventWatcher::now() const {
    return (clock_ ? *clock_ : Clock::current()).now();
}

std::optional<HookEvent> HookEventWatcher::decode(QByteArrayView bytes) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject file = document.object();

    HookEvent event;
    const auto eventID = requiredText(file, "event_id");
    const auto cwd = requiredText(file, "cwd");
    const auto eventType = requiredText(file, "event_type");
    const QJsonValue ts = file.value(QLatin1String("ts"));
    const QJsonValue options = file.value(QLatin1String("options"));
    if (!eventID || !cwd || !eventType || !ts.isDouble() || !options.isArray())
        return std::nullopt;
    const double seconds = ts.toDouble();
    if (!std::isfinite(seconds) || std::fabs(seconds) > kLatestSeconds)
        return std::nullopt;
    event.eventID = *eventID;
    event.cwd = *cwd;
    event.eventType = *eventType;
    event.ts = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), Qt::UTC);

    std::optional<QString> tty, sessionID, question, toolName, errorReason;
    std::optional<bool> recoverable;
    std::optional<qint64> retrySeconds;
    if (!optionalValue(file, "tty", tty, asText) ||
        !optionalValue(file, "claude_session_id", sessionID, asText) ||
        !optionalValue(file, "question", question, asText) ||
        !optionalValue(file, "tool_name", toolName, asText) ||
        !optionalValue(file, "error_reason", errorReason, asText) ||
        !optionalValue(file, "error_recoverable", recoverable, asBool) ||
        !optionalValue(file, "error_retry_seconds", retrySeconds, asInteger))
        return std::nullopt;
    event.tty = tty.value_or(QString());
    event.claudeSessionID = sessionID.value_or(QString());
    event.question = question;
    event.toolName = toolName;

    for (const QJsonValue& value : options.toArray()) {
        if (!value.isObject())
            return std::nullopt;
        const auto label = requiredText(value.toObject(), "label");
        const auto action = requiredText(value.toObject(), "action");
        if (!label || !action)
            return std::nullopt;
        if (!HookEventText::isScriptAction(*action)) {
            qCDebug(lcServices) << "option with an unknown action dropped";
            continue;
        }
        event.options.append(HookEvent::Option{*label, *action});
    }

    if (event.eventType == QLatin1String("error")) {
        WireErrorDetails details;
        details.reason = errorReason.value_or(QStringLiteral("Unknown error"));
        if (retrySeconds)
            details.recoveryAction = QStringLiteral("Resuming automatically");
        details.estimatedRetryTime = retrySeconds;
        details.recoverable = recoverable.value_or(false);
        event.errorDetails = details;
    }
    return HookEventText::sanitized(std::move(event));
}

QList<HookEvent> HookEventWatcher::consumeFolder(const QString& folder) {
    QList<HookEvent> events;
    const QDir dir(folder);
    if (!dir.exists())
        return events;
    const QStringList names = dir.entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString& name : names) {
        if (QFileInfo(name).suffix() != QLatin1String("json"))
            continue;
        const QString path = dir.filePath(name);
        // Regular files only, never through a link, never blocking on a FIFO.
        const BoundedRead read = readBoundedFileInFolder(folder, name, kFileLimit);
        if (!read.ok()) {
            qCDebug(lcServices) << "unreadable event file dropped:"
                                << boundedReadStatusName(read.status);
            remove(path);
            continue;
        }
        auto event = decode(read.bytes);
        remove(path);
        if (!event) {
            qCDebug(lcServices) << "malformed event file dropped";
            continue;
        }
        events.append(std::move(*event));
    }
    // Writers finish in any order; the state engine wants them as they happened.
    std::stable_sort(events.begin(), events.end(), [](const HookEvent& a, const HookEvent& b) {
        if (a.ts != b.ts)
            return a.ts < b.ts;
        return a.eventID < b.eventID;
    });
    return events;
}

QList<HookEvent> HookEventWatcher::accept(QList<HookEvent> events) {
    const QDateTime current = now();
    const QDateTime memoryLimit = current.addSecs(-kMemorySeconds);
    for (auto it = processedEventIDs_.begin(); it != processedEventIDs_.end();) {
        if (it.value() <= memoryLimit)
            it = processedEventIDs_.erase(it);
        else
            ++it;
    }
    const QDateTime ageLimit = current.addSecs(-kMaxAgeSeconds);
    QList<HookEvent> fresh;
    for (HookEvent& event : events) {
        if (event.ts < ageLimit) {
            qCDebug(lcServices) << "event file older than" << kMaxAgeSeconds << "s dropped";
            continue;
        }
        if (processedEventIDs_.contains(event.eventID)) {
            qCDebug(lcServices) << "event seen before dropped";
            continue;
        }
        processedEventIDs_.insert(event.eventID, current);
        fresh.append(std::move(event));
    }
    return fresh;
}

QList<HookEvent> HookEventWatcher::poll() {
    const QString path = folder();
    if (!mayHaveEvents(path))
        return accept({});
    return accept(consumeFolder(path));
}

QCoro::Task<QList<HookEvent>> HookEventWatcher::pollAsync() {
    const QString path = folder();
    if (!mayHaveEvents(path))
        co_return accept({});
    const std::weak_ptr<int> alive = lifetime_;
    QFuture<QList<HookEvent>> consumed = QtConcurrent::run([path] { return consumeFolder(path); });
    QList<HookEvent> events = co_await consumed;
    if (alive.expired())
        co_return QList<HookEvent>();
    co_return accept(std::move(events));
}

} // namespace vantle
