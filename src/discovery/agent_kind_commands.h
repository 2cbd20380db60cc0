#pragma once

namespace vantle {

// A built-in slash command of an agent, as the phone's picker lists it.
struct AgentSlashCommand {
    const char* command;
    const char* description;
};

// The built-in tables the rows of the agent table point at.
inline constexpr AgentSlashCommand kClaudeCodeSlashCommands[] = {
    {"/bug", "Report a bug"},
    {"/clear", "Clear conversation history"},
    {"/compact", "Compact conversation with summary"},
    {"/config", "Open configuration"},
    {"/cost", "Show token usage and cost"},
    {"/doctor", "Check Claude Code health"},
    {"/help", "Show help"},
    {"/init", "Initialize project with CLAUDE.md"},
    {"/install", "Install Claude Code native build"},
    {"/login", "Sign in to Claude"},
    {"/logout", "Sign out"},
    {"/memory", "Manage memory files"},
    {"/mcp", "Manage MCP servers"},
    {"/model", "Switch model"},
    {"/permissions", "Manage tool permissions"},
    {"/pr_comments", "Show GitHub PR comments"},
    {"/release-notes", "Show release notes"},
    {"/review", "Request code review"},
    {"/status", "Show account and model status"},
    {"/terminal-setup", "Configure terminal integration"},
    {"/update", "Update Claude Code"},
    {"/vim", "Toggle vim keybindings"},
};
inline constexpr AgentSlashCommand kCodexSlashCommands[] = {
    {"/approvals", "Change approval policy"},
    {"/clear", "Clear conversation"},
    {"/compact", "Summarize & compact context"},
    {"/diff", "Show working-tree diff"},
    {"/help", "Show help"},
    {"/init", "Create an AGENTS.md"},
    {"/logout", "Sign out of Codex"},
    {"/mcp", "Manage MCP servers"},
    {"/model", "Switch model"},
    {"/new", "Start a new conversation"},
    {"/prompts", "Show example prompts"},
    {"/resume", "Resume a past session"},
    {"/review", "Review changes"},
    {"/status", "Show session status"},
};
inline constexpr AgentSlashCommand kOpenCodeSlashCommands[] = {
    {"/clear", "Clear conversation"},
    {"/help", "Show help"},
    {"/models", "Switch model"},
    {"/theme", "Change theme"},
};
inline constexpr AgentSlashCommand kGeminiSlashCommands[] = {
    {"/chat", "New chat"},
    {"/clear", "Clear conversation"},
    {"/help", "Show help"},
    {"/tools", "Manage tools"},
};
inline constexpr AgentSlashCommand kAiderSlashCommands[] = {
    {"/add", "Add file to context"},
    {"/clear", "Clear conversation"},
    {"/commit", "Commit changes"},
    {"/diff", "Show diff"},
    {"/drop", "Remove file from context"},
    {"/help", "Show help"},
    {"/lint", "Lint code"},
    {"/model", "Switch model"},
    {"/run", "Run a shell command"},
    {"/test", "Run tests"},
    {"/undo", "Undo last commit"},
};

} // namespace vantle
