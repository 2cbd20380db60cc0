#pragma once

#include "discovery/session_types.h"
#include "discovery/process_table_views.h"
#include "pty_process.h"
#include "support/platform/scoped_process_table.h"
#include "support/temp_home.h"

#include <QDir>
#include <QList>

#include <memory>

namespace vantle::test {

// Lists every process of another table with gaps of empty slots between them,
// so that a table of a few processes is as long as a busy machine's and is
// read in slices side by side.
class PaddedProcessTable final : public ProcessTable {
public:
    explicit PaddedProcessTable(const ProcessTable& base) : base_(base) {}
    QList<qint32> allPids() const override {
        QList<qint32> pids;
        for (qint32 pid : base_.allPids()) {
            pids.append(QList<qint32>(300, 0));
            pids.append(pid);
        }
        return pids;
    }
    QStringList arguments(qint32 pid) const override { return base_.arguments(pid); }
    std::optional<QString> environmentVariable(qint32 pid, const QString& name) const override {
        return base_.environmentVariable(pid, name);
    }
    QString workingDirectory(qint32 pid) const override { return base_.workingDirectory(pid); }
    std::optional<ProcessRecord> record(qint32 pid) const override { return base_.record(pid); }
    std::optional<QDateTime> startTime(qint32 pid) const override { return base_.startTime(pid); }

private:
    const ProcessTable& base_;
};

// A temporary HOME, the processes a test started on their own terminals, and
// a process table that shows only those.
class ScanFixture : public TempHomeTest {
protected:
    ScanFixture() : view_(ProcessTable::current(), {}) {}

    PtySession& start(const ProcessLaunch& leader, const QList<ProcessLaunch>& children = {},
                      bool withTerminal = true) {
        sessions_.push_back(std::make_unique<PtySession>(leader, children, withTerminal));
        PtySession& session = *sessions_.back();
        EXPECT_TRUE(session.waitUntilRunning());
        roots_.insert(session.leader());
        view_ = SubtreeProcessTable(system_, roots_);
        return session;
    }

    QString folder(const QString& relative) {
        const QString path = home.file(relative);
        QDir().mkpath(path);
        return path;
    }

    // A sessions folder manifest naming `tty`, `pid` and a live socket beside it.
    QString writeManifest(const QString& id, const QString& tty, qint32 pid,
                          const QString& folder = {});

    const ProcessTable& system_ = ProcessTable::current();
    QSet<qint32> roots_;
    SubtreeProcessTable view_;
    PaddedProcessTable padded_{view_};
    ScopedProcessTable useView_{padded_};
    std::vector<std::unique_ptr<PtySession>> sessions_;
    std::vector<int> sockets_;

    ~ScanFixture() override;
};

// The report of the given pid among `reports`, if any.
const ProcessInfo* reportOf(const QList<ProcessInfo>& reports, qint32 pid);

// A listening Unix socket at `path`; gives its descriptor (closed by the caller).
int listenAt(const QString& path);

} // namespace vantle::test
