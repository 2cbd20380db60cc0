#pragma once

#include "discovery/discovery_source.h"

#include <QHash>

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace vantle {

class ProcessTable;

namespace ProcessScanner {

// The listing scripts of the two scriptable terminal applications. Each
// prints one record per tab: tty, process id, working directory and title,
// joined by the unit separator (0x1F), each record ended by the record
// separator (0x1E). The title comes last, so no title can shift the fields.
QString terminalTabScript();
QString iTermSessionScript();

struct TabLine {
    QString tty;
    QString pidText;
    QString cwd; // empty when the application gives none
    QString title;
    bool operator==(const TabLine&) const = default;
};
// The records of a listing whose tty has the form of a tty path.
QList<TabLine> parseTabListing(const QString& listing);

// The tab reports of one application. `foregroundAgent` names the agent in
// the foreground of a tty, if any.
using ForegroundAgentProbe = std::function<std::optional<qint32>(const QString& tty)>;
QList<ProcessInfo> tabReports(const QList<TabLine>& lines, const QString& appName,
                              const ForegroundAgentProbe& foregroundAgent);

// The process of the tty's foreground group whose arguments name an agent.
std::optional<qint32> ttyForegroundAgentPID(const QString& tty, const ProcessTable& table);

// Shells and agents whose parent is a terminal emulator, on the calling thread.
QList<ProcessInfo> scanTerminalShells(const ProcessTable& table);

} // namespace ProcessScanner

// The tabs of Terminal and the sessions of iTerm2, through AppleScript. Where
// the script runner is missing or fails the scan reports failure.
class TerminalTabScanner final : public DiscoverySource {
public:
    QCoro::Task<SourceScan> scan() override;
};

// The shells under terminal emulators, from the process table. A kitty
// window takes input from outside only through kitty's remote control: where
// that does not answer, the shell is reported on its bare tty.
class EmulatorShellScanner final : public DiscoverySource {
public:
    // kitty's program, for its remote control; empty or absent: none, and a
    // kitty window is on its bare tty. Called off the main thread.
    using KittyProgram = std::function<QString()>;
    explicit EmulatorShellScanner(KittyProgram kittyProgram = {})
        : kittyProgram_(std::move(kittyProgram)) {}

    QCoro::Task<SourceScan> scan() override;
    QCoro::Task<SourceScan> scanIn(std::shared_ptr<const ProcessSnapshot> processes) override;

private:
    // Whether the remote control of the shell's kitty answers, asked once per shell.
    QCoro::Task<bool> kittyAnswers(qint32 shell);
    KittyProgram kittyProgram_;
    QHash<qint32, bool> kittyAnswered_;
};

} // namespace vantle
