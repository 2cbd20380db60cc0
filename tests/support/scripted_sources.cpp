#include "support/scripted_sources.h"

#include <utility>

namespace vantle::test {

QCoro::Task<SourceScan> Script::run() {
    ++scans;
    ++inFlight;
    mostInFlight = std::max(mostInFlight, inFlight);
    SourceScan result = answer; // what the scan saw when it began
    if (delay.count() > 0)
        co_await Clock::current().sleep(delay);
    --inFlight;
    co_return result;
}

// QCoro moves from any non-const lvalue handed to co_return: the script's own
// maps are handed over as const, so they are copied and outlive the read.
QCoro::Task<QMap<QString, QString>> ScriptedTmuxSource::paneIdsByTty() {
    co_return std::as_const(script_->paneIds);
}

QCoro::Task<QMap<QString, QString>> ScriptedTmuxSource::windowNamesByTty() {
    co_return std::as_const(script_->windowNames);
}

DiscoverySources ScriptedSources::sources() const {
    DiscoverySources all;
    all.cmux = std::make_shared<ScriptedCmuxSource>(cmux);
    all.tmux = std::make_shared<ScriptedTmuxSource>(tmux);
    all.terminalTabs = std::make_shared<ScriptedSource>(tabs);
    all.emulatorShells = std::make_shared<ScriptedSource>(shells);
    all.agents = std::make_shared<ScriptedSource>(agents);
    return all;
}

ProcessInfo agentReport(qint32 pid, const QString& key, const QString& cwd) {
    ProcessInfo info;
    info.pid = pid;
    info.name = "claude";
    info.cwd = cwd;
    info.kind = ProcessKind::claudeCode(cwd);
    info.stableKey = key;
    return info;
}

} // namespace vantle::test
