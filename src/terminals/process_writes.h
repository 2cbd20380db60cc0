#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <optional>

namespace vantle {

class ProcessTable;

// What the processes on one terminal have written so far: every process
// whose controlling terminal it is, and every one that left its session
// (a detached helper) yet still has its standard output, error or input on
// it. A menu drawn by any of them moves the count, whoever started it.
struct TerminalWrites {
    quint64 bytes = 0;
    QList<qint32> writers; // ascending; one that starts or ends changes the count too
    bool operator==(const TerminalWrites&) const = default;
};

// Counts the writes of the processes on a terminal. The processes are sorted
// by terminal once, when first listed (again when a count finds one gone
// elsewhere); each count uses a listing of the table begun after it was asked
// (to see who came and went), shared by the counts asked meanwhile, and reads
// the write figure of each process still on that terminal.
// Safe from any thread; call it off the main thread (it reads /proc).
class ProcessWrites {
public:
    virtual ~ProcessWrites() = default;
    // Absent when one of the terminal's processes cannot be read, none is
    // found on it, or the process table cannot be listed: a count that might
    // miss a writer.
    std::optional<TerminalWrites> terminalWrites(const QString& tty) const {
        return terminalWrites(tty, std::chrono::steady_clock::now());
    }
    // The same from any listing begun at or after `listedSince`: the counts
    // of one pass over many terminals share one listing begun when it began.
    virtual std::optional<TerminalWrites>
    terminalWrites(const QString& tty, std::chrono::steady_clock::time_point listedSince) const = 0;

    static const ProcessWrites& current();
    static void setCurrent(const ProcessWrites* writes); // nullptr restores the system's
};

// Figures set by hand, for tests: a terminal not in `counts` cannot be counted.
class FixedProcessWrites final : public ProcessWrites {
public:
    using ProcessWrites::terminalWrites;
    std::optional<TerminalWrites> terminalWrites(const QString& tty,
                                                 std::chrono::steady_clock::time_point) const override {
        const auto found = counts.constFind(tty);
        return found == counts.cend() ? std::nullopt : std::optional(*found);
    }
    QHash<QString, TerminalWrites> counts;
};

} // namespace vantle
