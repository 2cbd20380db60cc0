#pragma once

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace vantle {

// What the kernel's per-process record tells of one process.
struct ProcessRecord {
    qint32 pid = 0;
    qint32 parent = -1;
    qint32 processGroup = -1;
    // The foreground process group of the process's controlling terminal; -1 without one.
    qint32 terminalForegroundGroup = -1;
    // The controlling pseudo-terminal's device path (/dev/pts/N); empty when the
    // process has none or its terminal is not a pseudo-terminal.
    QString terminal;
    QString commandName;
    // The process has ended and waits for its parent to collect it (a zombie).
    bool ended = false;
    // On a processor or waiting for one, not asleep.
    bool running = false;
    // Which run of a program this is. The start (clock ticks after boot)
    // tells a reused pid; where the arguments lie in the process's memory
    // moves with every exec (the stack is placed at random), so it tells a
    // new program under the same pid. Zero when unknown (the arguments'
    // place is shown only to who may trace the process).
    quint64 startTicks = 0;
    quint64 argumentsAt = 0;
};

// Read access to the machine's process table. Every call reads the kernel
// again; nothing is cached. Calls are safe from any thread. A fact that cannot
// be read (the process ended, belongs to someone the kernel protects, ...)
// comes back empty or absent.
class ProcessTable {
public:
    virtual ~ProcessTable() = default;

    // Every process id, in the kernel's order.
    virtual QList<qint32> allPids() const = 0;
    // The argument vector.
    virtual QStringList arguments(qint32 pid) const = 0;
    // One variable of the process's environment. Other processes' environments
    // are read only for the variables a caller names, and never kept.
    virtual std::optional<QString> environmentVariable(qint32 pid, const QString& name) const = 0;
    virtual QString workingDirectory(qint32 pid) const = 0;
    // The path of the file open on one of the process's descriptors; empty
    // when unreadable or not a file. A table without the fact gives none.
    virtual QString openedFile(qint32 pid, int descriptor) const {
        (void)pid;
        (void)descriptor;
        return {};
    }
    virtual std::optional<ProcessRecord> record(qint32 pid) const = 0;
    // Absent when unreadable or not after 1970.
    virtual std::optional<QDateTime> startTime(qint32 pid) const = 0;
    // The bytes the process has handed to write calls so far: all its
    // threads, and the children it collected once they ended. Absent when
    // unreadable; a table without the fact gives none.
    virtual std::optional<quint64> writtenBytes(qint32 pid) const {
        (void)pid;
        return std::nullopt;
    }

    // How often the process has been taken off a processor so far. A process
    // asleep on its events (a server) moves it only when something wakes it.
    // Absent when unreadable; a table without the fact gives none.
    virtual std::optional<quint64> wakeups(qint32 pid) const {
        (void)pid;
        return std::nullopt;
    }

    // How often a listing of every process has failed (the kernel's list
    // could not be opened, as when no descriptor is free) since start: a
    // caller that compares it before and after its work knows that an empty
    // or short list was no real answer.
    static quint64 listingFailures();
    // Counted by each table whose allPids() could not list.
    static void noteListingFailure();

    // The table in use program-wide: the system's unless a test installed another.
    static const ProcessTable& current();
    static void setCurrent(const ProcessTable* table); // nullptr restores the system's

private:
    // The system's table, made on first use; defined beside this platform's table.
    static const ProcessTable& system();
};

} // namespace vantle
