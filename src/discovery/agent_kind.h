#pragma once

#include "discovery/session_types.h"

#include <QString>

#include <array>
#include <optional>
#include <span>

namespace vantle {

// The agent kinds are the agent cases of ProcessKind; "cmux" stands for a
// session that a cmux surface hosts. The raw values are the kind names the
// phone protocol and the stored files carry ("claudeCode", "geminiCLI", ...).
using AgentKind = ProcessKind::Case;

// Which of our transcript readers reads an agent's chat.
enum class TranscriptReader { claudeCode, codex, openCode, aider, none };

// One agent kind and how every part of the program finds, names and wraps it.
// Adding an agent is one row here, its case in ProcessKind, and its
// transcript reader when it writes one.
struct AgentKindRow {
    AgentKind kind;
    const char* name;        // the agent kind name, ProcessKind's raw value
    const char* command;     // the program name people type; the scans look for it
    const char* displayName; // the product name people read
    const char* titleName;   // another name a terminal title calls it by, lower case; or null
    // A word distinct enough to be searched for inside argument text; a short
    // one ("pi" is in "pip" and "api") counts only as a whole program name.
    bool wordInText;
    int hintRank;  // the order of the search inside argument text, lowest first
    int wrapOrder; // its place among the shell block's ptw wrappers; 0: not wrapped
    bool ptwNamed; // ptw's manifest names it (ptw, in C, keeps its own copy)
    int cmuxOrder; // its place among the names the cmux surface scan tests; 0: not named
    // The model its process kind carries, read off the command line with this
    // default; null: it carries none. Gemini carries no workspace.
    const char* defaultModel;
    bool carriesWorkspace;
    TranscriptReader transcript;
};

// In the order the process scan tests program names: the first row wins.
inline constexpr std::array<AgentKindRow, 8> kAgentKinds{{
    {.kind = AgentKind::claudeCode,
     .name = "claudeCode",
     .command = "claude",
     .displayName = "Claude Code",
     .titleName = "claude code",
     .wordInText = true,
     .hintRank = 8,
     .wrapOrder = 1,
     .ptwNamed = true,
     .cmuxOrder = 1,
     .defaultModel = nullptr,
     .carriesWorkspace = true,
     .transcript = TranscriptReader::claudeCode},
    {.kind = AgentKind::openCode,
     .name = "openCode",
     .command = "opencode",
     .displayName = "OpenCode",
     .titleName = nullptr,
     .wordInText = true,
     .hintRank = 1,
     .wrapOrder = 3,
     .ptwNamed = true,
     .cmuxOrder = 4,
     .defaultModel = nullptr,
     .carriesWorkspace = true,
     .transcript = TranscriptReader::openCode},
    {.kind = AgentKind::codex,
     .name = "codex",
     .command = "codex",
     .displayName = "Codex",
     .titleName = nullptr,
     .wordInText = true,
     .hintRank = 4,
     .wrapOrder = 2,
     .ptwNamed = true,
     .cmuxOrder = 2,
     .defaultModel = nullptr,
     .carriesWorkspace = true,
     .transcript = TranscriptReader::codex},
    {.kind = AgentKind::aider,
     .name = "aider",
     .command = "aider",
     .displayName = "Aider",
     .titleName = nullptr,
     .wordInText = true,
     .hintRank = 5,
     .wrapOrder = 0,
     .ptwNamed = true,
     .cmuxOrder = 3,
     .defaultModel = "claude-sonnet-4-6",
     .carriesWorkspace = true,
     .transcript = TranscriptReader::aider},
    {.kind = AgentKind::geminiCLI,
     .name = "geminiCLI",
     .command = "gemini",
     .displayName = "Gemini",
     .titleName = "gemini cli",
     .wordInText = true,
     .hintRank = 6,
     .wrapOrder = 4,
     .ptwNamed = true,
     .cmuxOrder = 5,
     .defaultModel = "gemini-2.5-pro",
     .carriesWorkspace = false,
     .transcript = TranscriptReader::none},
    {.kind = AgentKind::pi,
     .name = "pi",
     .command = "pi",
     .displayName = "Pi",
     .titleName = nullptr,
     .wordInText = false,
     .hintRank = 0,
     .wrapOrder = 5,
     .ptwNamed = false,
     .cmuxOrder = 0,
     .defaultModel = nullptr,
     .carriesWorkspace = true,
     .transcript = TranscriptReader::none},
    {.kind = AgentKind::hermes,
     .name = "hermes",
     .command = "hermes",
     .displayName = "Hermes",
     .titleName = nullptr,
     .wordInText = true,
     .hintRank = 7,
     .wrapOrder = 6,
     .ptwNamed = false,
     .cmuxOrder = 0,
     .defaultModel = nullptr,
     .carriesWorkspace = true,
     .transcript = TranscriptReader::none},
    {.kind = AgentKind::openClaw,
     .name = "openClaw",
     .command = "openclaw",
     .displayName = "OpenClaw",
     .titleName = nullptr,
     .wordInText = true,
     .hintRank = 3,
     .wrapOrder = 7,
     .ptwNamed = false,
     .cmuxOrder = 0,
     .defaultModel = nullptr,
     .carriesWorkspace = true,
     .transcript = TranscriptReader::none},
}};

// The row of an agent kind; null for the cases that are no agent.
const AgentKindRow* agentKindRow(AgentKind kind);
// Which reader reads the kind's chat: its row's, none for the cases that are
// no agent.
TranscriptReader transcriptReaderOf(AgentKind kind);

// A word searched for inside a process's argument text, and the agent kind
// name it suggests.
struct AgentHintWord {
    const char* word;
    const char* name;
};
// Every row's word that may be searched for inside text, in hint order, and
// "openrouter", a model router whose runs are hinted but that is no agent kind.
std::span<const AgentHintWord> agentHintWords();

// The rows the shell block wraps under ptw, in the block's order.
std::span<const AgentKindRow* const> ptwWrappedAgents();
// The rows the cmux surface scan names, in the order it tests them.
std::span<const AgentKindRow* const> cmuxNamedAgents();

// The process kind of an agent process: its model (read from `commandLine`,
// else the row's default) and its workspace, as the row says it carries them.
ProcessKind agentProcessKind(const AgentKindRow& row, const QString& workspace,
                             const QString& commandLine);

QString rawValue(AgentKind kind);
// Exact names of agents and "cmux" only: a name in another letter case, or one
// of no agent, is unknown.
AgentKind agentKindFromRaw(const QString& raw);
// The agent a process kind names; tmux, shell and terminal sessions are unknown.
AgentKind agentKindOf(const ProcessKind& kind);

} // namespace vantle
