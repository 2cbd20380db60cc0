#include "discovery/discovery_source.h"

#include "discovery/process_scanner.h"

namespace vantle {

QCoro::Task<SourceScan> EmptySource::scan() {
    co_return SourceScan{};
}

QCoro::Task<SourceScan> EmptyCmuxSurfaceSource::scan() {
    co_return SourceScan{};
}

QCoro::Task<QMap<QString, QString>> TmuxPaneSource::paneSocketsByTty() {
    co_return {};
}

QCoro::Task<SourceScan> EmptyTmuxPaneSource::scan() {
    co_return SourceScan{};
}

QCoro::Task<QMap<QString, QString>> EmptyTmuxPaneSource::paneIdsByTty() {
    co_return {};
}

QCoro::Task<QMap<QString, QString>> EmptyTmuxPaneSource::windowNamesByTty() {
    co_return {};
}

QCoro::Task<SourceScan> AgentProcessSource::scan() {
    SourceScan result;
    result.reports = co_await ProcessScanner::scanAgentProcesses();
    co_return result;
}

QCoro::Task<SourceScan>
AgentProcessSource::scanIn(std::shared_ptr<const ProcessSnapshot> processes) {
    SourceScan result;
    result.reports = co_await ProcessScanner::scanAgentProcesses(std::move(processes));
    co_return result;
}

} // namespace vantle
