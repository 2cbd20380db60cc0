#pragma once

#include "discovery/agent_kind_commands.h"
#include "discovery/process_kind_case.h"

#include <QString>

#include <array>
#include <span>
#include <utility>

namespace vantle {

// The agent kinds are the agent cases of ProcessKind; "cmux" stands for a
// session that a cmux surface hosts. The raw values are the kind names the
// phone protocol and the stored files carry ("claudeCode", "geminiCLI", ...).
using AgentKind = ProcessKindCase;

// Which of our transcript readers reads an agent's chat.
enum class TranscriptReader { claudeCode, codex, openCode, aider, none };

// Which logo the windows draw on an agent's tile; none: the plain tile.
enum class AgentLogo { none, claudeCode, codex, openCode };

// Where the model picker's list for an agent comes from.
enum class ModelList { none, claude, openCode, codex, aider };

// Which reading of a terminal screen finds an agent's prompts.
enum class ScreenDialect { generic, aider, codex, gemini };

// How the phone's mode switch reaches an agent.
enum class ModeSwitch {
    none,             // the agent has no mode the phone can switch
    shiftTabCycle,    // Shift-Tab steps through its three modes
    tabToggle,        // Tab toggles between its two
    approvalsCommand, // "/approvals" opens its own picker
};

// How the phone's model choice reaches an agent.
enum class ModelCommand {
    named,     // "/model <name>"
    ownPicker, // "/models": the agent picks from its own list, a name is not understood
};

// How a prompt's option the phone answers is chosen on the agent's screen.
enum class OptionAnswer {
    byLabel,         // the answer is the option's text, not its number
    byNumber,        // by number: arrows from the highlight, else from the top
    byNumberOrTyped, // by number: arrows from the highlight, else the number typed
};

// The slash commands an agent understands, as the phone's picker lists them.
// The folders are relative to the session's folder (project) or the user's
// home; null where the agent reads none.
struct AgentSlashCommands {
    const char* kindName; // the kind name that chooses the built-in table; null: the default one
    std::span<const AgentSlashCommand> builtIn;
    const char* projectCommands = nullptr;
    const char* homeCommands = nullptr;
    const char* projectSkills = nullptr;
    const char* homeSkills = nullptr;
    // Every plugin below it brings a "commands" and a "skills" folder.
    const char* homePlugins = nullptr;
};

// The slash-command file the shell integration installs so that an agent's
// session tells how to resume it wrapped by ptw. Null path: none is installed.
struct AgentResumeFile {
    const char* folder = nullptr; // installed only where the agent's own folder exists
    const char* path = nullptr;
    const char* agentName = nullptr; // how the file's text names the agent
    // The command that resumes the session under ptw; null: the agent has no
    // resume flag, and the file tells how to save and resume the chat instead.
    const char* resume = nullptr;
};

// One agent kind and how every part of the program finds, names and wraps it.
// Adding an agent is one row here and its case in ProcessKindCase; a transcript
// reader, a logo, a model list, a screen reading or a command table it does
// not share with another agent is new code where those live.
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
    // Argument text that names the agent to the cmux surface scan besides its
    // program name; or null.
    const char* cmuxSign;
    // The word that begins the name the process scan gives its session.
    const char* scanWord;
    // The model its process kind carries, read off the command line with this
    // default; null: it carries none. Gemini carries no workspace.
    const char* defaultModel;
    bool carriesWorkspace;
    TranscriptReader transcript;
    AgentLogo logo;
    ModelList models;
    ScreenDialect screen;
    AgentSlashCommands slashCommands;
    AgentResumeFile resumeFile;
    ModeSwitch modeSwitch;
    ModelCommand modelCommand;
    OptionAnswer optionAnswer;
    // Its chat is kept in a database: the file's stamp does not tell a change,
    // and no path pinned by its hooks is taken for it.
    bool chatInDatabase;
    // Under a host that mirrors its screen, whether a turn runs is read from
    // the open turn in its transcript rather than from the screen.
    bool turnFromTranscript;
    // Its hooks tell us its turns and prompts (the hook events): they are
    // matched to its sessions, a prompt they report holds over the screen
    // for a while (a weak prompt shape on the screen is not one), and a
    // screen that changes starts no turn of its own.
    bool hookEvents;
    // The row a session is taken for when nothing names its agent.
    bool takenWhenUnnamed;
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
     .cmuxSign = "--session-id",
     .scanWord = "Claude",
     .defaultModel = nullptr,
     .carriesWorkspace = true,
     .transcript = TranscriptReader::claudeCode,
     .logo = AgentLogo::claudeCode,
     .models = ModelList::claude,
     .screen = ScreenDialect::generic,
     .slashCommands = {.kindName = "claudeCode",
                       .builtIn = kClaudeCodeSlashCommands,
                       .projectCommands = ".claude/commands",
                       .homeCommands = ".claude/commands",
                       .projectSkills = ".claude/skills",
                       .homeSkills = ".claude/skills",
                       .homePlugins = ".claude/plugins/marketplaces"},
     .resumeFile = {.folder = ".claude",
                    .path = ".claude/commands/ptw.md",
                    .agentName = "Claude",
                    .resume = "ptw claude --resume ${CLAUDE_SESSION_ID}"},
     .modeSwitch = ModeSwitch::shiftTabCycle,
     .modelCommand = ModelCommand::named,
     .optionAnswer = OptionAnswer::byNumberOrTyped,
     .chatInDatabase = false,
     .turnFromTranscript = false,
     .hookEvents = true,
     .takenWhenUnnamed = true},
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
     .cmuxSign = nullptr,
     .scanWord = "openCode",
     .defaultModel = nullptr,
     .carriesWorkspace = true,
     .transcript = TranscriptReader::openCode,
     .logo = AgentLogo::openCode,
     .models = ModelList::openCode,
     .screen = ScreenDialect::generic,
     .slashCommands = {.kindName = "openCode",
                       .builtIn = kOpenCodeSlashCommands,
                       .projectCommands = ".opencode/command",
                       .homeCommands = ".config/opencode/command"},
     .resumeFile = {.folder = ".config/opencode",
                    .path = ".config/opencode/commands/ptw.md",
                    .agentName = "OpenCode",
                    .resume = "ptw opencode --continue"},
     .modeSwitch = ModeSwitch::tabToggle,
     .modelCommand = ModelCommand::ownPicker,
     .optionAnswer = OptionAnswer::byNumber,
     .chatInDatabase = true,
     .turnFromTranscript = false,
     .hookEvents = false,
     .takenWhenUnnamed = false},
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
     .cmuxSign = "/codex",
     .scanWord = "codex",
     .defaultModel = nullptr,
     .carriesWorkspace = true,
     .transcript = TranscriptReader::codex,
     .logo = AgentLogo::codex,
     .models = ModelList::codex,
     .screen = ScreenDialect::codex,
     .slashCommands = {.kindName = "codex",
                       .builtIn = kCodexSlashCommands,
                       .projectCommands = ".codex/prompts",
                       .homeCommands = ".codex/prompts"},
     .resumeFile = {.folder = ".codex",
                    .path = ".codex/prompts/ptw.md",
                    .agentName = "Codex",
                    .resume = "ptw codex resume --last"},
     .modeSwitch = ModeSwitch::approvalsCommand,
     .modelCommand = ModelCommand::named,
     .optionAnswer = OptionAnswer::byNumber,
     .chatInDatabase = false,
     .turnFromTranscript = true,
     .hookEvents = false,
     .takenWhenUnnamed = false},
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
     .cmuxSign = nullptr,
     .scanWord = "aider",
     .defaultModel = "claude-sonnet-4-6",
     .carriesWorkspace = true,
     .transcript = TranscriptReader::aider,
     .logo = AgentLogo::none,
     .models = ModelList::aider,
     .screen = ScreenDialect::aider,
     .slashCommands = {.kindName = "aider", .builtIn = kAiderSlashCommands},
     .resumeFile = {},
     .modeSwitch = ModeSwitch::none,
     .modelCommand = ModelCommand::named,
     .optionAnswer = OptionAnswer::byLabel,
     .chatInDatabase = false,
     .turnFromTranscript = false,
     .hookEvents = false,
     .takenWhenUnnamed = false},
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
     .cmuxSign = nullptr,
     .scanWord = "geminiCLI",
     .defaultModel = "gemini-2.5-pro",
     .carriesWorkspace = false,
     .transcript = TranscriptReader::none,
     .logo = AgentLogo::none,
     .models = ModelList::none,
     .screen = ScreenDialect::gemini,
     // Chosen by "gemini", which no session's kind name reads: Gemini CLI
     // sessions ("geminiCLI") get the default commands.
     .slashCommands = {.kindName = "gemini", .builtIn = kGeminiSlashCommands},
     .resumeFile = {.folder = ".gemini",
                    .path = ".gemini/commands/ptw.toml",
                    .agentName = "Gemini",
                    .resume = nullptr},
     .modeSwitch = ModeSwitch::none,
     .modelCommand = ModelCommand::named,
     .optionAnswer = OptionAnswer::byLabel,
     .chatInDatabase = false,
     .turnFromTranscript = false,
     .hookEvents = false,
     .takenWhenUnnamed = false},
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
     .cmuxSign = nullptr,
     .scanWord = "pi",
     .defaultModel = nullptr,
     .carriesWorkspace = true,
     .transcript = TranscriptReader::none,
     .logo = AgentLogo::none,
     .models = ModelList::none,
     .screen = ScreenDialect::generic,
     .slashCommands = {.kindName = nullptr, .builtIn = {}},
     .resumeFile = {},
     .modeSwitch = ModeSwitch::none,
     .modelCommand = ModelCommand::named,
     .optionAnswer = OptionAnswer::byLabel,
     .chatInDatabase = false,
     .turnFromTranscript = false,
     .hookEvents = false,
     .takenWhenUnnamed = false},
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
     .cmuxSign = nullptr,
     .scanWord = "hermes",
     .defaultModel = nullptr,
     .carriesWorkspace = true,
     .transcript = TranscriptReader::none,
     .logo = AgentLogo::none,
     .models = ModelList::none,
     .screen = ScreenDialect::generic,
     .slashCommands = {.kindName = nullptr, .builtIn = {}},
     .resumeFile = {},
     .modeSwitch = ModeSwitch::none,
     .modelCommand = ModelCommand::named,
     .optionAnswer = OptionAnswer::byLabel,
     .chatInDatabase = false,
     .turnFromTranscript = false,
     .hookEvents = false,
     .takenWhenUnnamed = false},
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
     .cmuxSign = nullptr,
     .scanWord = "openClaw",
     .defaultModel = nullptr,
     .carriesWorkspace = true,
     .transcript = TranscriptReader::none,
     .logo = AgentLogo::none,
     .models = ModelList::none,
     .screen = ScreenDialect::generic,
     .slashCommands = {.kindName = nullptr, .builtIn = {}},
     .resumeFile = {},
     .modeSwitch = ModeSwitch::none,
     .modelCommand = ModelCommand::named,
     .optionAnswer = OptionAnswer::byLabel,
     .chatInDatabase = false,
     .turnFromTranscript = false,
     .hookEvents = false,
     .takenWhenUnnamed = false},
}};

namespace AgentKindRows {
consteval bool oneRowTakenWhenUnnamed() {
    int rows = 0;
    for (const AgentKindRow& row : kAgentKinds)
        rows += row.takenWhenUnnamed;
    return rows == 1;
}
} // namespace AgentKindRows
static_assert(AgentKindRows::oneRowTakenWhenUnnamed(),
              "one row of kAgentKinds is taken for a session nothing names");

// A session of a cmux surface whose agent no scan named is taken for this one.
inline constexpr AgentKind kCmuxSurfaceAgent = AgentKind::claudeCode;

// The road a process kind takes where every agent is treated alike: the
// agent's, or one of the other cases'. A switch over it has no default, so
// the build stops where a new case is not placed.
enum class KindRoad { agent, tmux, cmux, shell, terminal, unknown };

// The cases of ProcessKind that are no agent, and their roads.
inline constexpr std::pair<AgentKind, KindRoad> kOtherKindRoads[] = {
    {AgentKind::tmux, KindRoad::tmux},       {AgentKind::cmux, KindRoad::cmux},
    {AgentKind::shell, KindRoad::shell},     {AgentKind::terminal, KindRoad::terminal},
    {AgentKind::unknown, KindRoad::unknown},
};

namespace AgentKinds {
// Every case of ProcessKind (unknown is the last) is an agent with exactly one
// row or one of the other cases, never both.
consteval bool everyCaseHasOneRoad() {
    for (int c = 0; c <= int(AgentKind::unknown); ++c) {
        int roads = 0;
        for (const AgentKindRow& row : kAgentKinds)
            roads += int(row.kind) == c;
        for (const auto& other : kOtherKindRoads)
            roads += int(other.first) == c;
        if (roads != 1)
            return false;
    }
    return true;
}
} // namespace AgentKinds
static_assert(AgentKinds::everyCaseHasOneRoad(),
              "each case of ProcessKind needs its row in kAgentKinds or in kOtherKindRoads");

// A value of no case at all (cast from a number) takes the unknown road.
constexpr KindRoad kindRoad(AgentKind kind) {
    for (const auto& other : kOtherKindRoads)
        if (other.first == kind)
            return other.second;
    for (const AgentKindRow& row : kAgentKinds)
        if (row.kind == kind)
            return KindRoad::agent;
    return KindRoad::unknown;
}

// Whether a session of this kind is a cmux surface's own: discovery gives it
// no host (cmux is its host), its surface names it, and the cmux agent scan
// names its agent (kCmuxSurfaceAgent where the scan names none).
constexpr bool isCmuxSurfaceKind(AgentKind kind) {
    switch (kindRoad(kind)) {
    case KindRoad::cmux: return true;
    case KindRoad::agent:
    case KindRoad::tmux:
    case KindRoad::shell:
    case KindRoad::terminal:
    case KindRoad::unknown: break;
    }
    return false;
}

// Whether a session of this kind runs an agent: its own process is one, or
// it is a cmux surface's, whose agent the cmux agent scan names.
constexpr bool runsAgent(AgentKind kind) {
    switch (kindRoad(kind)) {
    case KindRoad::agent:
    case KindRoad::cmux: return true;
    case KindRoad::tmux:
    case KindRoad::shell:
    case KindRoad::terminal:
    case KindRoad::unknown: break;
    }
    return false;
}

// The row of an agent kind; null for the cases that are no agent.
const AgentKindRow* agentKindRow(AgentKind kind);
// Which reader reads the kind's chat: its row's, none for the cases that are
// no agent.
TranscriptReader transcriptReaderOf(AgentKind kind);
// The row a session of this kind is taken for: a cmux surface whose agent no
// scan named is taken for kCmuxSurfaceAgent; null for no agent.
const AgentKindRow* agentRowTakenFor(AgentKind kind);
// Whether the kind's chat is kept in a database; false for no agent.
bool chatInDatabase(AgentKind kind);
// Whether the kind's hooks tell us its turns and prompts; false for no agent.
bool hookEvents(AgentKind kind);
// The row a session is taken for when nothing names its agent.
const AgentKindRow& unnamedAgentRow();

QString rawValue(AgentKind kind);
// Exact names of the kinds that run an agent (the agents and "cmux") only: a
// name in another letter case, or one of no agent, is unknown.
AgentKind agentKindFromRaw(const QString& raw);

} // namespace vantle
