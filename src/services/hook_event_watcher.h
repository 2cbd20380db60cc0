#pragma once

#include "state/hook_event_source.h"

#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace vantle {

class Clock;
class FolderChangeLog;

// The intake of the event files that the hook script drops into
// ~/.vantle/events: each poll consumes (reads and deletes) every file there and
// gives the events that are fresh and not seen before, each exactly once, in
// time order. The folder is watched, so a poll after which nothing came into
// it lists nothing.
class HookEventWatcher final : public HookEventSource {
public:
    // `folder` empty: ~/.vantle/events as the environment says at each poll.
    // `clock` null: the program's clock.
    explicit HookEventWatcher(QString folder = {}, Clock* clock = nullptr);
    ~HookEventWatcher() override;

    // Reads and deletes on the calling thread.
    QList<HookEvent> poll() override;
    // The same, with the files read and deleted on the thread pool.
    QCoro::Task<QList<HookEvent>> pollAsync() override;
    void setOnArrival(std::function<void()> onArrival) override;

    // The bytes of one event file as an event; nothing when they do not decode.
    static std::optional<HookEvent> decode(QByteArrayView bytes);

    // Consumes every event file of `folder` (what a poll does off the main
    // thread), sorted by time then id.
    static QList<HookEvent> consumeFolder(const QString& folder);

private:
    QList<HookEvent> accept(QList<HookEvent> events);
    // False only when the watched folder is known to have had no entry made
    // since the previous poll.
    bool mayHaveEvents(const QString& path);
    QString folder() const;
    QDateTime now() const;

    QString folder_;
    Clock* clock_;
    QHash<QString, QDateTime> processedEventIDs_;
    std::unique_ptr<FolderChangeLog> changes_;
    QString watched_; // empty while the folder is not watched
    bool listed_ = false;
    // Goes with the watcher: a poll whose files are read after that ends
    // without touching it.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

} // namespace vantle
