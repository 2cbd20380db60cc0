#pragma once

#include "discovery/agent_session.h"
#include "terminals/output_chunk.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vantle::test {

inline std::unique_ptr<AgentSession> makeSession(ProcessKind kind, std::optional<TerminalHost> host,
                                                 QString stableKey = QStringLiteral("key"),
                                                 qint32 pid = 0) {
    ProcessInfo info;
    info.pid = pid;
    info.name = QStringLiteral("agent");
    info.kind = std::move(kind);
    info.stableKey = std::move(stableKey);
    info.host = std::move(host);
    return std::make_unique<AgentSession>(info, false);
}

// Collects the chunks an output callback receives.
struct ChunkLog {
    std::vector<OutputChunk> chunks;
    auto callback() {
        return [this](const OutputChunk& chunk) { chunks.push_back(chunk); };
    }
    QByteArray joined() const {
        QByteArray all;
        for (const auto& chunk : chunks)
            all += chunk.data;
        return all;
    }
};

// A tmux server of the test's own: TMUX_TMPDIR points into the test's
// temporary folder, so the default socket is private to the test. Killed
// when the object goes.
class TmuxServer {
public:
    // Starts the server with one detached session `name` running `command`.
    TmuxServer(const QString& name, const QString& command, int cols = 120, int rows = 40) {
        run({"new-session", "-d", "-s", name, "-x", QString::number(cols), "-y",
             QString::number(rows), command});
    }
    ~TmuxServer() { run({"kill-server"}); }
    TmuxServer(const TmuxServer&) = delete;
    TmuxServer& operator=(const TmuxServer&) = delete;

    QString run(const QStringList& args) const {
        QProcess process;
        process.start(QStringLiteral("/usr/bin/tmux"), args);
        process.waitForFinished(10000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
    QString format(const QString& pane, const QString& format) const {
        return run({"display-message", "-p", "-t", pane, format});
    }
};

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A shell command for a tmux pane: put the terminal in raw mode, say so by
// creating `ready`, then save every byte typed into the pane to `received`.
inline QString rawRecorder(const QString& ready, const QString& received) {
    return QStringLiteral("stty raw -echo; : > '%1'; exec cat > '%2'").arg(ready, received);
}

} // namespace vantle::test
