#pragma once

#include "discovery/process_kind_case.h"

#include <QString>

#include <optional>

namespace vantle {

// The agent's state; the raw strings are the "state" values of the phone protocol.
enum class SessionState {
    running,
    thinking,
    editing,
    waitingForInput,
    idle,
    exited,
    paused,
    failed
};

QString rawValue(SessionState state);
std::optional<SessionState> sessionStateFromRaw(const QString& raw);
// running, thinking, editing and waitingForInput: entering one marks work in flight.
bool isWorkState(SessionState state);

// What runs in a session: a case with up to two text payloads.
class ProcessKind {
public:
    using Case = ProcessKindCase;

    ProcessKind() = default;
    static ProcessKind claudeCode(QString workspace) {
        return {Case::claudeCode, std::move(workspace)};
    }
    static ProcessKind openCode(QString workspace) {
        return {Case::openCode, std::move(workspace)};
    }
    static ProcessKind codex(QString workspace) { return {Case::codex, std::move(workspace)}; }
    static ProcessKind aider(QString model, QString workspace) {
        return {Case::aider, std::move(model), std::move(workspace)};
    }
    static ProcessKind geminiCLI(QString model) { return {Case::geminiCLI, std::move(model)}; }
    static ProcessKind pi(QString workspace) { return {Case::pi, std::move(workspace)}; }
    static ProcessKind hermes(QString workspace) { return {Case::hermes, std::move(workspace)}; }
    static ProcessKind openClaw(QString workspace) {
        return {Case::openClaw, std::move(workspace)};
    }
    static ProcessKind tmux(QString sessionName) { return {Case::tmux, std::move(sessionName)}; }
    static ProcessKind cmux(QString workspaceID, QString surfaceID) {
        return {Case::cmux, std::move(workspaceID), std::move(surfaceID)};
    }
    static ProcessKind shell(QString binary) { return {Case::shell, std::move(binary)}; }
    static ProcessKind terminal(QString appName, QString tty) {
        return {Case::terminal, std::move(appName), std::move(tty)};
    }
    static ProcessKind unknown() { return {}; }
    // An agent case with the payloads its row of the agent table says it
    // carries: the model, the workspace, or both.
    static ProcessKind agent(Case agentCase, QString model, QString workspace);

    Case kind() const { return case_; }
    // The case name ("claudeCode", "geminiCLI", "unknown", ...).
    QString rawValue() const;

    // Payloads by their names; empty for cases that do not carry them.
    QString workspace() const;
    QString model() const;
    QString sessionName() const { return case_ == Case::tmux ? first_ : QString(); }
    QString workspaceID() const { return case_ == Case::cmux ? first_ : QString(); }
    QString surfaceID() const { return case_ == Case::cmux ? second_ : QString(); }
    QString binary() const { return case_ == Case::shell ? first_ : QString(); }
    QString appName() const { return case_ == Case::terminal ? first_ : QString(); }
    QString tty() const { return case_ == Case::terminal ? second_ : QString(); }

    bool operator==(const ProcessKind&) const = default;

private:
    ProcessKind(Case c, QString first = {}, QString second = {})
        : case_(c), first_(std::move(first)), second_(std::move(second)) {}

    Case case_ = Case::unknown;
    QString first_;
    QString second_;
};

// Where a session's terminal lives, and so how to read and type into it.
class TerminalHost {
public:
    // ttyOnly stays last: the tables of hosts are checked up to it.
    enum class Case { ptw, cmux, tmuxPane, appTerminal, ttyOnly };

    static TerminalHost ptw(QString socketPath, QString tty) {
        return {Case::ptw, std::move(socketPath), {}, std::move(tty)};
    }
    static TerminalHost cmux(QString workspaceUUID, QString surfaceUUID, QString tty) {
        return {Case::cmux, std::move(workspaceUUID), std::move(surfaceUUID), std::move(tty)};
    }
    // `socket`: the listening socket of the pane's server when that is not
    // the user's default server; empty for the default one.
    static TerminalHost tmuxPane(QString paneID, QString tty, QString socket = {}) {
        return {Case::tmuxPane, std::move(paneID), std::move(socket), std::move(tty)};
    }
    static TerminalHost appTerminal(QString appName, QString tty) {
        return {Case::appTerminal, std::move(appName), {}, std::move(tty)};
    }
    static TerminalHost ttyOnly(QString tty) { return {Case::ttyOnly, {}, {}, std::move(tty)}; }

    Case kind() const { return case_; }
    QString tty() const { return tty_; }
    QString socketPath() const { return case_ == Case::ptw ? first_ : QString(); }
    QString workspaceUUID() const { return case_ == Case::cmux ? first_ : QString(); }
    QString surfaceUUID() const { return case_ == Case::cmux ? second_ : QString(); }
    QString paneID() const { return case_ == Case::tmuxPane ? first_ : QString(); }
    QString tmuxSocket() const { return case_ == Case::tmuxPane ? second_ : QString(); }
    QString appName() const { return case_ == Case::appTerminal ? first_ : QString(); }

    bool operator==(const TerminalHost&) const = default;

private:
    TerminalHost(Case c, QString first, QString second, QString tty)
        : case_(c), first_(std::move(first)), second_(std::move(second)), tty_(std::move(tty)) {}

    Case case_;
    QString first_;
    QString second_;
    QString tty_;
};

// One report of a scanner. The registry's merge rewrites `name` and `host`.
struct ProcessInfo {
    qint32 pid = 0;
    QString name;
    QString cmdline;
    QString cwd;
    ProcessKind kind;
    QString stableKey;
    std::optional<QString> agentHint;
    QString tty;
    std::optional<TerminalHost> host;
    std::optional<QString> cmuxSurfaceID;

    bool operator==(const ProcessInfo&) const = default;
};

} // namespace vantle
