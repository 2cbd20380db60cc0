#pragma once

#include "discovery/discovery_sources.h"
#include "runtime/clock.h"

#include <QMap>
#include <QString>

#include <memory>

namespace vantle::test {

// What a scripted source answers, shared with the test that steers it.
struct Script {
    SourceScan answer;
    // Held on the current clock before answering, so a pass can be kept in flight.
    Duration delay{0};
    int scans = 0;
    int inFlight = 0;
    int mostInFlight = 0;
    // The tmux source's panes and window names by tty.
    QMap<QString, QString> paneIds;
    QMap<QString, QString> windowNames;

    QCoro::Task<SourceScan> run();
};

// Stand-ins for the sources of hosts that cannot exist here.
class ScriptedSource final : public DiscoverySource {
public:
    explicit ScriptedSource(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    QCoro::Task<SourceScan> scan() override { return script_->run(); }

private:
    std::shared_ptr<Script> script_;
};

class ScriptedCmuxSource final : public CmuxSurfaceSource {
public:
    explicit ScriptedCmuxSource(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    QCoro::Task<SourceScan> scan() override { return script_->run(); }
    bool accessDenied() const override { return denied; }
    bool denied = false;

private:
    std::shared_ptr<Script> script_;
};

class ScriptedTmuxSource final : public TmuxPaneSource {
public:
    explicit ScriptedTmuxSource(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    QCoro::Task<SourceScan> scan() override { return script_->run(); }
    QCoro::Task<QMap<QString, QString>> paneIdsByTty() override;
    QCoro::Task<QMap<QString, QString>> windowNamesByTty() override;

private:
    std::shared_ptr<Script> script_;
};

// The five sources of a pass, each answering from a script of its own.
struct ScriptedSources {
    std::shared_ptr<Script> cmux = std::make_shared<Script>();
    std::shared_ptr<Script> tmux = std::make_shared<Script>();
    std::shared_ptr<Script> tabs = std::make_shared<Script>();
    std::shared_ptr<Script> shells = std::make_shared<Script>();
    std::shared_ptr<Script> agents = std::make_shared<Script>();

    DiscoverySources sources() const;
};

// An agent report with the given pid and stable key.
ProcessInfo agentReport(qint32 pid, const QString& key, const QString& cwd = "/");

} // namespace vantle::test
