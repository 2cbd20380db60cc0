#pragma once

#include "discovery/agent_session.h"
#include "support/tmux_server.h"
#include "terminals/app_terminal/app_terminal_output.h"
#include "terminals/cmux/cmux_surface_output.h"
#include "terminals/output_chunk.h"
#include "terminals/own_pty_output.h"
#include "terminals/ptw/ptw_mirror_output.h"
#include "terminals/pty_session.h"
#include "terminals/tmux/tmux_pane_output.h"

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

// The session of a Claude agent that runs as the first process of a pane of
// `tmux`, with the pane's terminal, as the discovery makes it.
inline std::unique_ptr<AgentSession> paneAgentSession(const TmuxServer& tmux, const QString& pane,
                                                      const QString& cwd) {
    ProcessInfo info;
    info.pid = tmux.format(pane, "#{pane_pid}").toInt();
    info.name = QStringLiteral("agent");
    info.kind = ProcessKind::claudeCode(cwd);
    info.stableKey = QStringLiteral("key");
    info.tty = tmux.format(pane, "#{pane_tty}");
    info.host = TerminalHost::tmuxPane(pane, info.tty);
    return std::make_unique<AgentSession>(info, false);
}

// Collects the chunks an output callback receives. The callbacks share the
// chunks: a session a test leaves in a longer-lived manager (as a failed
// assertion does) may still hand on output after the log itself went.
class ChunkLog {
    std::shared_ptr<std::vector<OutputChunk>> kept_ = std::make_shared<std::vector<OutputChunk>>();

public:
    std::vector<OutputChunk>& chunks = *kept_;

    ChunkLog() = default;
    ChunkLog(const ChunkLog&) = delete;
    ChunkLog& operator=(const ChunkLog&) = delete;
    auto callback() {
        return [kept = kept_](const OutputChunk& chunk) { kept->push_back(chunk); };
    }
    QByteArray joined() const {
        QByteArray all;
        for (const auto& chunk : chunks)
            all += chunk.data;
        return all;
    }
    // The lines the chunks hold, each with its line end: a read of many
    // lines is one chunk.
    QByteArrayList lines() const { return linesOf(chunks); }
    static QByteArrayList linesOf(const std::vector<OutputChunk>& some) {
        QByteArray all;
        for (const auto& chunk : some)
            all += chunk.data;
        QByteArrayList lines;
        for (qsizetype from = 0, end; (end = all.indexOf('\n', from)) >= 0; from = end + 1)
            lines.append(all.mid(from, end + 1 - from));
        return lines;
    }
};

// What a PTY session's output source holds, as its host's own source tells
// it: nothing (or -1, false, 0) when the session has no source of that host.
inline std::optional<QString> tmuxTarget(const PTYSession& pty) {
    const auto* source = pty.sourceAs<TmuxPaneOutput>();
    return source ? std::optional(source->pane()) : std::nullopt;
}
inline std::optional<QString> pipeTempPath(const PTYSession& pty) {
    const auto* source = pty.sourceAs<TmuxPaneOutput>();
    return source ? source->pipeTempPath() : std::nullopt;
}
inline bool ownsPipe(const PTYSession& pty) {
    const auto* source = pty.sourceAs<TmuxPaneOutput>();
    return source && source->ownsPipe();
}
inline std::optional<QString> cmuxSurfaceID(const PTYSession& pty) {
    const auto* source = pty.sourceAs<CmuxSurfaceOutput>();
    return source ? std::optional(source->surfaceID()) : std::nullopt;
}
inline int ptwFD(const PTYSession& pty) {
    const auto* source = pty.sourceAs<PtwMirrorOutput>();
    return source ? source->ptwFD() : -1;
}
inline bool mirrorReading(const PTYSession& pty) {
    const auto* source = pty.sourceAs<PtwMirrorOutput>();
    return source && source->mirrorReading();
}
inline int mirrorConnections(const PTYSession& pty) {
    const auto* source = pty.sourceAs<PtwMirrorOutput>();
    return source ? source->mirrorConnections() : 0;
}
inline int masterFD(const PTYSession& pty) {
    const auto* source = pty.sourceAs<OwnPtyOutput>();
    return source ? source->masterFD() : -1;
}
inline int slaveFD(const PTYSession& pty) {
    const auto* source = pty.sourceAs<OwnPtyOutput>();
    return source ? source->slaveFD() : -1;
}
inline QString slavePath(const PTYSession& pty) {
    const auto* source = pty.sourceAs<OwnPtyOutput>();
    return source ? source->slavePath() : QString();
}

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
