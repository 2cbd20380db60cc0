// Cost of classifying one 45-line screen per agent kind, with the number of
// heap allocations per call. Longer screens must cost the same as their last
// 45 lines.
#include "state/classifier/agent_screen_state.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>

namespace {

std::atomic<long long> allocations{0};

} // namespace

// Counts every heap allocation, Qt's included (QString storage comes from malloc).
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);

void* malloc(size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
}

namespace {

using vantle::AgentScreenState;

// Scrollback of a working session: code, tool calls and their results.
QStringList history(int count) {
    static const QStringList pool{
        "● Read(src/state/classifier/screen_detectors.cpp)",
        "  ⎿  Read 270 lines (ctrl+r to expand)",
        "● Update(src/state/classifier/generic_screen_classifier.cpp)",
        "  ⎿  Updated src/state/classifier/generic_screen_classifier.cpp with 4 additions",
        "       120      if (footer) {",
        "       121 +        const auto numbered = AgentScreenState::numberedOptions(kept);",
        "       122 +        if (numbered.size() >= 2 && numbered.size() <= 12) {",
        "       123          const QStringList choices = "
        "AgentScreenState::permissionChoices(kept);",
        "● Bash(cmake --build build -j3 && ctest --output-on-failure)",
        "  ⎿  [218/218] Linking CXX executable tests/state/test_state",
        "     100% tests passed, 0 tests failed out of 218",
        "The ladder now computes the footer first, so screens without one skip the menu work.",
    };
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines.append(pool[i % pool.size()]);
    return lines;
}

QStringList screen(int historyLines, const QStringList& bottom) {
    QStringList lines = history(historyLines);
    lines.append(bottom);
    return lines;
}

QStringList claudeRunning(int total = 45) {
    return screen(total - 7, {"", "✻ Thinking… (12s · ↑ 2.1k tokens · esc to interrupt)", "",
                              "╭────────────────────────────────────────────────────╮",
                              "│ >                                                  │",
                              "╰────────────────────────────────────────────────────╯",
                              "  ⏵⏵ accept edits on (shift+tab to cycle)"});
}

QStringList claudeMenu() {
    return screen(36,
                  {"Bash command", "  cmake --build build -j3", "  Build the project",
                   "Do you want to proceed?", "❯ 1. Yes",
                   "  2. Yes, and don't ask again for cmake commands in /work  (shift+tab)",
                   "  3. No, and tell Claude what to do differently (esc)", "", "Esc to cancel"});
}

QStringList openCodeWaiting() {
    return screen(41, {"", "  Build  claude-sonnet-4 (anthropic)", "  > ",
                       "  ctrl+p commands   tab agents   build mode"});
}

QStringList aiderWaiting() {
    return screen(42, {"Tokens: 12k sent, 1.2k received. Cost: $0.02 message, $0.10 session.",
                       "Applied edit to src/app.py", "> "});
}

QStringList codexApproval() {
    return screen(40,
                  {"$ cmake --build build -j3", "Why: build the project after the edit",
                   "Do you want to run this command?", "  Yes (y)   No (n)   Edit (e)", "  y/n/e"});
}

QStringList geminiWaiting() {
    return screen(41, {"", "Using: 2 GEMINI.md files", "> Type your message or @path/to/file",
                       "~/work (main*)   no sandbox   gemini-2.5-pro (98% context left)"});
}

void classify(benchmark::State& state, const QStringList& lines, std::optional<QString> agent) {
    const QDateTime now(QDate(2025, 6, 15), QTime(12, 0), QTimeZone::utc());
    const QTimeZone zone = QTimeZone::utc();
    // Warm the precompiled patterns and the idle value.
    benchmark::DoNotOptimize(AgentScreenState::parse(lines, agent, now, zone));
    const long long before = allocations.load();
    for (auto _ : state)
        benchmark::DoNotOptimize(AgentScreenState::parse(lines, agent, now, zone));
    state.counters["allocs/call"] =
        benchmark::Counter(double(allocations.load() - before), benchmark::Counter::kAvgIterations);
}

BENCHMARK_CAPTURE(classify, claudeCode_running, claudeRunning(), QString("claudeCode"));
BENCHMARK_CAPTURE(classify, claudeCode_menu, claudeMenu(), QString("claudeCode"));
BENCHMARK_CAPTURE(classify, openCode_waiting, openCodeWaiting(), QString("openCode"));
BENCHMARK_CAPTURE(classify, aider_waiting, aiderWaiting(), QString("aider"));
BENCHMARK_CAPTURE(classify, codex_approval, codexApproval(), QString("codex"));
BENCHMARK_CAPTURE(classify, geminiCLI_waiting, geminiWaiting(), QString("geminiCLI"));
BENCHMARK_CAPTURE(classify, no_agent_running, claudeRunning(), std::nullopt);
// Only the last 45 lines take part, so a long scrollback costs nothing more.
BENCHMARK_CAPTURE(classify, claudeCode_running_500_lines, claudeRunning(500),
                  QString("claudeCode"));

} // namespace

BENCHMARK_MAIN();
