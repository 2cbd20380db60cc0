#include "discovery/session_types.h"

#include <array>

namespace vantle {

namespace {

constexpr std::array<std::pair<SessionState, const char*>, 8> kStates{{
    {SessionState::running, "running"},
    {SessionState::thinking, "thinking"},
    {SessionState::editing, "editing"},
    {SessionState::waitingForInput, "waitingForInput"},
    {SessionState::idle, "idle"},
    {SessionState::exited, "exited"},
    {SessionState::paused, "paused"},
    {SessionState::failed, "failed"},
}};

} // namespace

QString rawValue(SessionState state) {
    for (const auto& [value, raw] : kStates)
        if (value == state)
            return QString::fromLatin1(raw);
    return {};
}

std::optional<SessionState> sessionStateFromRaw(const QString& raw) {
    for (const auto& [value, name] : kStates)
        if (raw == QLatin1String(name))
            return value;
    return std::nullopt;
}

bool isWorkState(SessionState state) {
    return state == SessionState::running || state == SessionState::thinking ||
           state == SessionState::editing || state == SessionState::waitingForInput;
}

QString ProcessKind::rawValue() const {
    switch (case_) {
    case Case::claudeCode: return "claudeCode";
    case Case::openCode: return "openCode";
    case Case::codex: return "codex";
    case Case::aider: return "aider";
    case Case::geminiCLI: return "geminiCLI";
    case Case::pi: return "pi";
    case Case::hermes: return "hermes";
    case Case::openClaw: return "openClaw";
    case Case::tmux: return "tmux";
    case Case::cmux: return "cmux";
    case Case::shell: return "shell";
    case Case::terminal: return "terminal";
    case Case::unknown: return "unknown";
    }
    return "unknown";
}

QString ProcessKind::workspace() const {
    switch (case_) {
    case Case::claudeCode:
    case Case::openCode:
    case Case::codex:
    case Case::pi:
    case Case::hermes:
    case Case::openClaw: return first_;
    case Case::aider: return second_;
    default: return {};
    }
}

QString ProcessKind::model() const {
    return case_ == Case::aider || case_ == Case::geminiCLI ? first_ : QString();
}

} // namespace vantle
