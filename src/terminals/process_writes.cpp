#include "terminals/process_writes.h"

#include "platform/process_table.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace vantle {

namespace {

// A process this young may still be on its way to its terminal (forked by a
// server, before it opened the pane's device): it is sorted again until then,
// not more often than every kRecheckMs (a busy build starts many).
constexpr qint64 kSettlingMs = 2000;
constexpr qint64 kRecheckMs = 250;

struct Placement {
    QString tty;          // empty: on no terminal
    bool settled = false; // kept as it is from now on
    qint64 placedAt = 0;  // monotonic milliseconds
};

// The terminal a process draws on: its controlling one, or, detached from
// the terminal's session, one on a standard stream. Empty on none.
QString terminalOf(const ProcessTable& table, const ProcessRecord& record) {
    if (!record.terminal.isEmpty())
        return record.terminal;
    for (const int descriptor : {1, 2, 0}) {
        const QString file = table.openedFile(record.pid, descriptor);
        if (file.startsWith(QLatin1String("/dev/pts/")))
            return file;
    }
    return {};
}

Placement place(const ProcessTable& table, qint32 pid) {
    const std::optional<ProcessRecord> record = table.record(pid);
    if (!record)
        return {};
    if (const QString tty = terminalOf(table, *record); !tty.isEmpty())
        return {tty, true};
    const std::optional<QDateTime> started = table.startTime(pid);
    const bool young = started && started->msecsTo(QDateTime::currentDateTimeUtc()) < kSettlingMs;
    return {QString(), !young};
}

// The processes of every terminal, as one listing of the table found them.
struct Listing {
    QHash<QString, QList<qint32>> byTerminal; // each ascending
};

class TableWrites final : public ProcessWrites {
public:
    using ProcessWrites::terminalWrites;
    std::optional<TerminalWrites>
    terminalWrites(const QString& tty,
                   std::chrono::steady_clock::time_point listedSince) const override {
        if (tty.isEmpty())
            return std::nullopt;
        const ProcessTable& table = ProcessTable::current();
        const std::shared_ptr<const Listing> listing = listingSince(table, listedSince);
        if (!listing)
            return std::nullopt;
        TerminalWrites count;
        QList<qint32> moved;
        for (const qint32 pid : listing->byTerminal.value(tty)) {
            // Where a process was once found is kept; by now it may have
            // ended (its terminal then free for another) or moved on.
            const std::optional<ProcessRecord> record = table.record(pid);
            if (!record || record->ended)
                continue;
            if (terminalOf(table, *record) != tty) {
                moved.append(pid);
                continue;
            }
            if (const std::optional<quint64> written = table.writtenBytes(pid)) {
                count.bytes += *written;
                count.writers.append(pid);
                continue;
            }
            const std::optional<ProcessRecord> still = table.record(pid);
            if (still && !still->ended)
                return std::nullopt; // a writer we may not read
        }
        if (!moved.isEmpty()) {
            std::lock_guard lock(mutex_);
            for (const qint32 pid : moved)
                moved_.insert(pid);
        }
        // Nothing found on it: whatever draws there is out of our sight.
        if (count.writers.isEmpty())
            return std::nullopt;
        return count;
    }

private:
    // A listing begun at or after `since`, else one begun after this call:
    // counts asked together (the panes of one round) share one, and none
    // misses a process that was there at `since`. Nothing when the table
    // could not be listed.
    std::shared_ptr<const Listing> listingSince(const ProcessTable& table,
                                                std::chrono::steady_clock::time_point since) const {
        std::unique_lock lock(mutex_);
        if (last_ && &table == lastTable_ && lastBegunAt_ >= since)
            return last_;
        const quint64 wanted = begun_ + 1;
        while (done_ < wanted) {
            if (listing_) {
                listed_.wait(lock);
                continue;
            }
            listing_ = true;
            const quint64 number = ++begun_;
            const auto begunAt = std::chrono::steady_clock::now();
            const QSet<qint32> moved = std::exchange(moved_, {});
            lock.unlock();
            std::shared_ptr<const Listing> made = list(table, moved);
            lock.lock();
            listing_ = false;
            done_ = number;
            last_ = std::move(made);
            lastBegunAt_ = begunAt;
            lastTable_ = &table;
            listed_.notify_all();
        }
        return last_;
    }

    // By one caller at a time (the one listing), so the placements need no lock.
    // Those `moved` are found afresh, wherever they were.
    std::shared_ptr<const Listing> list(const ProcessTable& table,
                                        const QSet<qint32>& moved) const {
        if (&table != table_) {
            placed_.clear();
            table_ = &table;
        }
        const quint64 failuresBefore = ProcessTable::listingFailures();
        const QList<qint32> pids = table.allPids();
        if (pids.isEmpty() || ProcessTable::listingFailures() != failuresBefore)
            return nullptr;

        const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
        QHash<qint32, Placement> placed;
        placed.reserve(pids.size());
        auto listing = std::make_shared<Listing>();
        for (const qint32 pid : pids) {
            if (pid <= 0)
                continue;
            const auto known = placed_.constFind(pid);
            const bool keep = known != placed_.cend() && !moved.contains(pid) &&
                              (known->settled || now - known->placedAt < kRecheckMs);
            Placement placement = keep ? *known : place(table, pid);
            if (!keep)
                placement.placedAt = now;
            if (!placement.tty.isEmpty())
                listing->byTerminal[placement.tty].append(pid);
            placed.insert(pid, placement);
        }
        placed_ = std::move(placed);
        for (QList<qint32>& onTerminal : listing->byTerminal)
            std::sort(onTerminal.begin(), onTerminal.end());
        return listing;
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable listed_;
    mutable bool listing_ = false;
    mutable quint64 begun_ = 0; // listings begun
    mutable quint64 done_ = 0;  // the number of the last one finished
    mutable std::shared_ptr<const Listing> last_;
    mutable std::chrono::steady_clock::time_point lastBegunAt_;
    mutable const ProcessTable* lastTable_ = nullptr; // the table `last_` listed
    mutable const ProcessTable* table_ = nullptr;
    // Where each listed process was found; a pid that leaves the listing leaves.
    mutable QHash<qint32, Placement> placed_;
    mutable QSet<qint32> moved_; // found off the terminal it was listed on
};

const TableWrites systemWrites;
std::atomic<const ProcessWrites*> currentWrites{nullptr};

} // namespace

const ProcessWrites& ProcessWrites::current() {
    const ProcessWrites* set = currentWrites.load();
    return set ? *set : systemWrites;
}

void ProcessWrites::setCurrent(const ProcessWrites* writes) {
    currentWrites.store(writes);
}

} // namespace vantle
