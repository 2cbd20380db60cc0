#include "discovery/discovery_source.h"

#include "discovery/process_scanner.h"

namespace vantle {

QCoro::Task<SourceScan> EmptySource::scan() {
    co_return SourceScan{};
}

QCoro::Task<SourceScan> EmptyCmuxSurfaceSource::scan() {
    co_return SourceScan{};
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

DiscoverySources DiscoverySources::standard() {
    DiscoverySources sources;
    sources.cmux = std::make_shared<EmptyCmuxSurfaceSource>();
    sources.tmux = std::make_shared<EmptyTmuxPaneSource>();
    sources.terminalTabs = std::make_shared<EmptySource>();
    sources.emulatorShells = std::make_shared<EmptySource>();
    sources.agents = std::make_shared<AgentProcessSource>();
    return sources;
}

} // namespace vantle
