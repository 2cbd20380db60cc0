#include "discovery/terminal_scans.h"

#include "discovery/agent_kind.h"
#include "discovery/discovery_log.h"
#include "discovery/process_scanner.h"
#include "discovery/process_snapshot.h"
#include "discovery/terminal_emulators.h"
#include "discovery/text_trim.h"
#include "appinfo/app_paths.h"
#include "platform/command_runner.h"
#include "platform/osascript.h"
#include "appinfo/osascript_path.h"
#include "runtime/pool_hop.h"
#include "platform/process_table.h"

#include <QCoro/QCoroFuture>
#include <QHash>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <array>
#include <utility>

namespace vantle {

namespace {

constexpr QChar kUnitSeparator(0x1f);
constexpr QChar kRecordSeparator(0x1e);
constexpr qsizetype kProbeProcesses = 2048;
constexpr qsizetype kShellProcesses = 4096;
constexpr auto kKittyAnswerLimit = std::chrono::seconds(2);

const std::array<const char*, 6> kShellNames{"zsh", "bash", "fish", "sh", "nu", "pwsh"};

QString lastComponent(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// An agent's command that may be searched for inside a lower-case text.
bool mentionsAgentWord(const QString& text) {
    for (const AgentKindRow& row : kAgentKinds)
        if (row.wordInText && text.contains(QLatin1String(row.command)))
            return true;
    return false;
}

// An agent's command too short to search for inside text, as a whole name.
bool isShortAgentWord(const QString& name) {
    for (const AgentKindRow& row : kAgentKinds)
        if (!row.wordInText && name == QLatin1String(row.command))
            return true;
    return false;
}

bool looksLikeTty(const QString& tty) {
    static const QRegularExpression pattern(QStringLiteral("^/dev/(ttys[0-9]{3,}|pts/[0-9]+)$"));
    return pattern.match(tty).hasMatch();
}

QList<qint32> listedPids(const ProcessTable& table, qsizetype most) {
    QList<qint32> pids = table.allPids();
    if (pids.size() > most)
        pids.resize(most);
    return pids;
}

// The listing of an application's tabs: System Events and AppleScript know it
// by the one name its reports carry.
QString script(TerminalEmulators::TerminalApp app, const char* loop) {
    const char* name = TerminalEmulators::terminalAppRow(app).name;
    return QStringLiteral("tell application \"System Events\"\n"
                          "    if not (exists process \"%1\") then return \"\"\n"
                          "end tell\n"
                          "set us to character id 31\n"
                          "set rs to character id 30\n"
                          "tell application \"%1\"\n"
                          "    set out to \"\"\n"
                          "%2"
                          "    return out\n"
                          "end tell")
        .arg(QLatin1String(name), QLatin1String(loop));
}

} // namespace

namespace ProcessScanner {

QString terminalTabScript() {
    // A tab's id is no process id: the agent's pid is found from its tty.
    return script(TerminalEmulators::TerminalApp::terminal,
                  "    repeat with w in windows\n"
                  "        repeat with t in tabs of w\n"
                  "            set out to out & (tty of t) & us & \"0\" & us & \"\" & us & "
                  "(name of t) & rs\n"
                  "        end repeat\n"
                  "    end repeat\n");
}

QString iTermSessionScript() {
    return script(TerminalEmulators::TerminalApp::iTerm,
                  "    repeat with w in windows\n"
                  "        repeat with tab in tabs of w\n"
                  "            repeat with s in sessions of tab\n"
                  "                set out to out & (tty of s) & us & \"0\" & us & \"\" & us & "
                  "(name of s) & rs\n"
                  "            end repeat\n"
                  "        end repeat\n"
                  "    end repeat\n");
}

QList<TabLine> parseTabListing(const QString& listing) {
    QList<TabLine> lines;
    for (const QString& record : listing.split(kRecordSeparator)) {
        QStringList fields = record.split(kUnitSeparator);
        if (fields.size() < 3)
            continue;
        TabLine line;
        // osascript ends its output with a line break, which starts no tty.
        line.tty = trimBlanks(fields[0]);
        while (!line.tty.isEmpty() && isLineBreak(line.tty.front()))
            line.tty.remove(0, 1);
        line.pidText = trimBlanks(fields[1]);
        line.cwd = trimBlanks(fields[2]);
        line.title = fields.size() > 3 ? trimBlanks(fields.mid(3).join(kUnitSeparator)) : QString();
        if (!looksLikeTty(line.tty)) {
            qCDebug(lcDiscovery) << "tab record without a tty path dropped";
            continue;
        }
        lines.append(std::move(line));
    }
    return lines;
}

QList<ProcessInfo> tabReports(const QList<TabLine>& lines, const QString& appName,
                              const ForegroundAgentProbe& foregroundAgent) {
    QList<ProcessInfo> reports;
    const QString home = AppPaths::homeDirectory();
    for (const TabLine& line : lines) {
        const QString cwd = line.cwd.isEmpty() || line.cwd == QLatin1String("/") ? home : line.cwd;
        qint32 pid = 0;
        if (const std::optional<qint32> agent = foregroundAgent(line.tty)) {
            pid = *agent;
        } else {
            // A listed pid counts only when that process is on the tab's tty.
            const qint32 listed = line.pidText.toInt();
            if (listed > 0 && ttyName(listed) == line.tty)
                pid = listed;
        }
        ProcessInfo info;
        info.pid = pid;
        info.name = !line.title.isEmpty()
                        ? line.title
                        : appName + QStringLiteral(" \u2013 ") + lastComponent(cwd);
        info.cmdline = ProcessScanner::processArguments(pid);
        info.cwd = cwd;
        info.kind = ProcessKind::terminal(appName, line.tty);
        info.stableKey = QStringLiteral("term:") + appName + QLatin1Char(':') +
                         QString(line.tty).replace(QLatin1Char('/'), QLatin1Char('-'));
        reports.append(std::move(info));
    }
    return reports;
}

std::optional<qint32> ttyForegroundAgentPID(const QString& tty, const ProcessTable& table) {
    if (tty.isEmpty())
        return std::nullopt;
    QList<ProcessRecord> records;
    qint32 foreground = -1;
    for (qint32 pid : listedPids(table, kProbeProcesses)) {
        if (pid < 1)
            continue;
        std::optional<ProcessRecord> record = table.record(pid);
        if (!record)
            continue;
        if (record->terminal == tty && record->terminalForegroundGroup >= 1)
            foreground = record->terminalForegroundGroup;
        records.append(std::move(*record));
    }
    if (foreground < 1)
        return std::nullopt;
    for (const ProcessRecord& record : std::as_const(records)) {
        if (record.processGroup != foreground)
            continue;
        const QString text = table.arguments(record.pid).join(QLatin1Char(' ')).toLower();
        if (mentionsAgentWord(text))
            return record.pid;
        for (const QString& piece : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            if (isShortAgentWord(lastComponent(piece)))
                return record.pid;
    }
    return std::nullopt;
}

QList<ProcessInfo> scanTerminalShells(const ProcessTable& table) {
    QList<ProcessInfo> reports;
    const QList<qint32> pids = listedPids(table, kShellProcesses);
    QHash<qint32, ProcessRecord> records;
    QSet<qint32> emulators;
    for (qint32 pid : pids) {
        if (pid < 1)
            continue;
        std::optional<ProcessRecord> record = table.record(pid);
        if (!record)
            continue;
        if (TerminalEmulators::emulatorNames().contains(record->commandName))
            emulators.insert(pid);
        records.insert(pid, std::move(*record));
    }
    if (emulators.isEmpty())
        return reports;
    for (qint32 pid : pids) {
        const auto record = records.constFind(pid);
        if (record == records.cend() || record->parent < 1 || !emulators.contains(record->parent))
            continue;
        const QString& name = record->commandName;
        const QStringList arguments = table.arguments(pid);
        const QString text = (name + QLatin1Char(' ') + arguments.join(QLatin1Char(' '))).toLower();
        bool keep = isShortAgentWord(name) || mentionsAgentWord(text);
        for (const char* shell : kShellNames)
            keep = keep || name == QLatin1String(shell);
        if (!keep)
            continue;
        const QString cwd = table.workingDirectory(pid);
        if (cwd.isEmpty() || cwd == QLatin1String("/"))
            continue;
        const QString& tty = record->terminal;
        const QString app = records.value(record->parent).commandName;
        ProcessInfo info;
        info.pid = pid;
        info.name = TerminalEmulators::emulatorDisplayName(app) + QStringLiteral(" \u2013 ") +
                    lastComponent(cwd);
        for (const QString& argument : arguments)
            info.cmdline += argument + QLatin1Char(' ');
        info.cwd = cwd;
        info.kind = ProcessKind::terminal(app, tty);
        info.stableKey = QStringLiteral("emulator:") + app + QLatin1Char(':') +
                         (tty.isEmpty() ? QString::number(pid)
                                        : QString(tty).replace(QLatin1Char('/'), QLatin1Char('-')));
        reports.append(std::move(info));
    }
    return reports;
}

} // namespace ProcessScanner

QCoro::Task<SourceScan> TerminalTabScanner::scan() {
    // Where no AppleScript runner exists (Linux) no listing can succeed: fail
    // as each would, without starting either.
    const QString runner = Osascript::programPath();
    if (!Osascript::runnerExists(runner)) {
        qCDebug(lcDiscovery) << "tab listings skipped: no AppleScript runner";
        co_return SourceScan::failure();
    }
    SourceScan result;
    const QList<std::pair<QString, QString>> applications{
        {ProcessScanner::terminalTabScript(),
         TerminalEmulators::terminalAppName(TerminalEmulators::TerminalApp::terminal)},
        {ProcessScanner::iTermSessionScript(),
         TerminalEmulators::terminalAppName(TerminalEmulators::TerminalApp::iTerm)},
    };
    for (const auto& [script, appName] : applications) {
        const CommandResult run = co_await Osascript::run(runner, script);
        if (!run.ok) {
            // No runner here, or it failed: the tabs seen before stay as they were.
            qCDebug(lcDiscovery) << "tab listing of" << appName << "failed:" << run.errorText;
            result.failed = true;
            continue;
        }
        if (run.output.trimmed().isEmpty())
            continue;
        const QList<ProcessScanner::TabLine> lines = ProcessScanner::parseTabListing(run.output);
        const ProcessTable* table = &ProcessTable::current();
        const QString name = appName;
        auto future = QtConcurrent::run([lines, name, table] {
            return ProcessScanner::tabReports(lines, name, [table](const QString& tty) {
                return ProcessScanner::ttyForegroundAgentPID(tty, *table);
            });
        });
        const QList<ProcessInfo> reports = co_await future;
        result.reports.append(reports);
    }
    co_return result;
}

QCoro::Task<SourceScan> EmulatorShellScanner::scan() {
    return scanIn(std::make_shared<const ProcessSnapshot>(ProcessTable::current()));
}

QCoro::Task<SourceScan> EmulatorShellScanner::scanIn(
    std::shared_ptr<const ProcessSnapshot> processes) {
    SourceScan result;
    auto scanning =
        onPool([processes] { return ProcessScanner::scanTerminalShells(*processes); });
    result.reports = co_await scanning;
    QHash<qint32, bool> asked;
    for (ProcessInfo& report : result.reports) {
        if (!TerminalEmulators::answersRemoteControl(report.kind.appName()))
            continue;
        auto asking = kittyAnswers(report.pid);
        const bool answers = co_await asking;
        asked.insert(report.pid, answers);
        if (!answers)
            report.host = TerminalHost::ttyOnly(report.kind.tty());
    }
    kittyAnswered_ = std::move(asked); // the shells gone are forgotten
    co_return result;
}

QCoro::Task<bool> EmulatorShellScanner::kittyAnswers(qint32 shell) {
    if (const auto known = kittyAnswered_.constFind(shell); known != kittyAnswered_.cend())
        co_return *known;
    // From outside kitty its remote control is reached only at the address
    // the window's programs are told. Both are files to read: off this thread.
    auto finding = onPool([shell, kittyProgram = kittyProgram_] {
        return std::pair(kittyProgram ? kittyProgram() : QString(),
                         ProcessTable::current()
                             .environmentVariable(shell, QStringLiteral("KITTY_LISTEN_ON"))
                             .value_or(QString()));
    });
    const auto [kitty, listenOn] = co_await finding;
    if (kitty.isEmpty() || listenOn.isEmpty())
        co_return false;
    QStringList args{QStringLiteral("@"), QStringLiteral("--to=") + listenOn, QStringLiteral("ls")};
    const CommandResult listing = co_await runCommand(kitty, std::move(args), QStringLiteral("/"),
                                                      std::nullopt, kKittyAnswerLimit);
    if (!listing.ok)
        qCDebug(lcDiscovery) << "kitty's remote control did not answer:" << listing.errorText;
    co_return listing.ok;
}

} // namespace vantle
