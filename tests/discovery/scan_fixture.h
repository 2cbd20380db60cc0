#pragma once

#include "discovery/session_types.h"
#include "platform/process_table.h"
#include "pty_process.h"
#include "support/temp_home.h"

#include <QDir>
#include <QList>

#include <memory>

namespace vantle::test {

// A temporary HOME, the processes a test started on their own terminals, and
// a process table that shows only those.
class ScanFixture : public TempHomeTest {
protected:
    ScanFixture() : view_(ProcessTable::current(), {}) {}

    PtySession& start(const ProcessSpec& leader, const QList<ProcessSpec>& children = {},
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
    ScopedProcessTable useView_{view_};
    std::vector<std::unique_ptr<PtySession>> sessions_;
    std::vector<int> sockets_;

    ~ScanFixture() override;
};

// The report of the given pid among `reports`, if any.
const ProcessInfo* reportOf(const QList<ProcessInfo>& reports, qint32 pid);

// A listening Unix socket at `path`; gives its descriptor (closed by the caller).
int listenAt(const QString& path);

} // namespace vantle::test
