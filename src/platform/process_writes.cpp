#include "platform/process_writes.h"

#include "platform/process_table.h"

#include <QDateTime>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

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

Placement place(const ProcessTable& table, qint32 pid) {
    const std::optional<ProcessRecord> record = table.record(pid);
    if (!record)
        return {};
    if (!record->terminal.isEmpty())
        return {record->terminal, true};
    // Detached from the terminal's session, it can still draw on it.
    for (const int descriptor : {1, 2, 0}) {
        const QString file = table.openedFile(pid, descriptor);
        if (file.startsWith(QLatin1String("/dev/pts/")))
            return {file, true};
    }
    const std::optional<QDateTime> started = table.startTime(pid);
    const bool young = started && started->msecsTo(QDateTime::currentDateTimeUtc()) < kSettlingMs;
    return {QString(), !young};
}

class TableWrites final : public ProcessWrites {
public:
    std::optional<TerminalWrites> terminalWrites(const QString& tty) const override {
        if (tty.isEmpty())
            return std::nullopt;
        const ProcessTable& table = ProcessTable::current();
        std::lock_guard lock(mutex_);
        if (&table != table_) {
            placed_.clear();
            table_ = &table;
        }
        const quint64 failuresBefore = ProcessTable::listingFailures();
        const QList<qint32> pids = table.allPids();
        if (pids.isEmpty() || ProcessTable::listingFailures() != failuresBefore)
            return std::nullopt;

        const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
        QHash<qint32, Placement> placed;
        placed.reserve(pids.size());
        QList<qint32> onTerminal;
        for (const qint32 pid : pids) {
            if (pid <= 0)
                continue;
            const auto known = placed_.constFind(pid);
            const bool keep =
                known != placed_.cend() && (known->settled || now - known->placedAt < kRecheckMs);
            Placement placement = keep ? *known : place(table, pid);
            if (!keep)
                placement.placedAt = now;
            if (placement.tty == tty)
                onTerminal.append(pid);
            placed.insert(pid, placement);
        }
        placed_ = std::move(placed);

        std::sort(onTerminal.begin(), onTerminal.end());
        TerminalWrites count;
        for (const qint32 pid : std::as_const(onTerminal)) {
            if (const std::optional<quint64> written = table.writtenBytes(pid)) {
                count.bytes += *written;
                count.writers.append(pid);
                continue;
            }
            const std::optional<ProcessRecord> record = table.record(pid);
            if (record && !record->ended)
                return std::nullopt; // a writer we may not read
        }
        // Nothing found on it: whatever draws there is out of our sight.
        if (count.writers.isEmpty())
            return std::nullopt;
        return count;
    }

private:
    mutable std::mutex mutex_;
    mutable const ProcessTable* table_ = nullptr;
    // Where each listed process was found; a pid that leaves the listing leaves.
    mutable QHash<qint32, Placement> placed_;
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
