#pragma once

#include "discovery/session_types.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>

#include <memory>

namespace vantle {

class ProcessSnapshot;

// What one discovery source found in one pass. A failed scan (its program
// failed or timed out) is not the same as finding nothing: the registry keeps
// that source's sessions as they were for the pass.
struct SourceScan {
    QList<ProcessInfo> reports;
    bool failed = false;

    static SourceScan failure() { return {{}, true}; }
};

// One place where agent sessions can be found. The registry calls the scans of
// one pass one after another, on the main thread, and keeps the source alive
// until each scan it started has finished.
class DiscoverySource {
public:
    virtual ~DiscoverySource() = default;
    virtual QCoro::Task<SourceScan> scan() = 0;
    // The scan within a pass, whose sources share the pass's view of the
    // process table. A source that reads no process records scans as alone.
    virtual QCoro::Task<SourceScan> scanIn(std::shared_ptr<const ProcessSnapshot> processes) {
        (void)processes;
        return scan();
    }
};

// The cmux surfaces, with whether the cmux socket refused us at its last listing.
class CmuxSurfaceSource : public DiscoverySource {
public:
    virtual bool accessDenied() const = 0;
};

// The tmux panes, with the pane id and the window name of each pane's tty.
class TmuxPaneSource : public DiscoverySource {
public:
    virtual QCoro::Task<QMap<QString, QString>> paneIdsByTty() = 0;
    virtual QCoro::Task<QMap<QString, QString>> windowNamesByTty() = 0;
    // The listening socket of the server of each pane (by tty) that runs on
    // a tmux server other than the user's default one.
    virtual QCoro::Task<QMap<QString, QString>> paneSocketsByTty();
};

// Sources of hosts whose scans are not available: they find nothing.
class EmptySource final : public DiscoverySource {
public:
    QCoro::Task<SourceScan> scan() override;
};

class EmptyCmuxSurfaceSource final : public CmuxSurfaceSource {
public:
    QCoro::Task<SourceScan> scan() override;
    bool accessDenied() const override { return false; }
};

class EmptyTmuxPaneSource final : public TmuxPaneSource {
public:
    QCoro::Task<SourceScan> scan() override;
    QCoro::Task<QMap<QString, QString>> paneIdsByTty() override;
    QCoro::Task<QMap<QString, QString>> windowNamesByTty() override;
};

// The agents themselves, from the process table.
class AgentProcessSource final : public DiscoverySource {
public:
    QCoro::Task<SourceScan> scan() override;
    QCoro::Task<SourceScan> scanIn(std::shared_ptr<const ProcessSnapshot> processes) override;
};

} // namespace vantle
