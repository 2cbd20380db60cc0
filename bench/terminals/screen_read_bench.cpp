// The cost of reading a session's screen from each host, with the reader's
// cache warm (a repeated read of an unchanged tty) and cold (a fresh read):
// a real tmux pane, kitty through a scripted stand-in, and the headless
// screen of a ptw-hosted session.
#include "runtime/clock.h"
#include "platform/pty.h"
#include "terminals/app_terminal/terminal_programs.h"
#include "terminals/headless_screen.h"
#include "terminals/prompt_option_selection.h"
#include "terminals/terminal_screen_reader.h"

#include "discovery/agent_session.h"
#include "support/bench_support.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace vantle;

QString tmux(const QStringList& args) {
    QProcess process;
    process.start("/usr/bin/tmux", args);
    process.waitForFinished();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// A private tmux server with one 120x40 pane full of text.
struct TmuxPane {
    QTemporaryDir dir;
    QString pane;
    TmuxPane() {
        qputenv("TMUX_TMPDIR", dir.path().toUtf8());
        qunsetenv("TMUX");
        tmux({"new-session", "-d", "-s", "bench", "-x", "120", "-y", "40",
              "seq 1 200; printf '\\033[1mDo you want to proceed?\\033[0m\\n'; sleep 600"});
        pane = tmux({"display-message", "-p", "-t", "bench", "#{pane_id}"});
        while (!tmux({"capture-pane", "-p", "-t", pane}).contains("proceed"))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ~TmuxPane() { tmux({"kill-server"}); }
};

std::unique_ptr<AgentSession> session(std::optional<TerminalHost> host, QString tty) {
    ProcessInfo info;
    info.kind = ProcessKind::claudeCode("w");
    info.stableKey = "bench";
    info.tty = std::move(tty);
    info.host = std::move(host);
    return std::make_unique<AgentSession>(info, false);
}

void readScreens(benchmark::State& state, const AgentSession& target, bool warm) {
    TerminalScreenReader reader;
    ManualClock clock; // never moves: a warm read always finds its entry fresh
    ScopedClock scoped(clock);
    const auto first = finish(reader.readScreen(target));
    if (!first || first->isEmpty())
        state.SkipWithError("the source gave no lines");
    for (auto _ : state) {
        if (warm)
            benchmark::DoNotOptimize(finish(reader.readScreen(target)));
        else
            benchmark::DoNotOptimize(finish(reader.read(TerminalScreenReader::Target::of(target))));
    }
}

void BM_ScreenReadTmux(benchmark::State& state) {
    TmuxPane pane;
    Pty::Pair tty = Pty::open(); // a key for the cache whose time does not move
    auto target = session(TerminalHost::tmuxPane(pane.pane, tty.slavePath), tty.slavePath);
    readScreens(state, *target, state.range(0) == 1);
}
BENCHMARK(BM_ScreenReadTmux)->Arg(0)->Arg(1)->ArgName("warm")->Unit(benchmark::kMicrosecond);

void BM_ScreenReadKittyStandIn(benchmark::State& state) {
    QTemporaryDir dir;
    QFile kitty(dir.filePath("kitty"));
    kitty.open(QIODevice::WriteOnly);
    kitty.write("#!/bin/sh\ncase \" $* \" in\n"
                "  *\" ls \"*) echo '[{\"tabs\":[{\"windows\":[{\"id\":1,\"tty\":\"'\"$TTY\"'\"}]}]}]' ;;\n"
                "  *) seq 1 40 ;;\nesac\n");
    kitty.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    kitty.close();
    TerminalPrograms::setKitty(kitty.fileName());
    Pty::Pair tty = Pty::open();
    qputenv("TTY", tty.slavePath.toUtf8());
    auto target = session(std::nullopt, tty.slavePath);
    readScreens(state, *target, state.range(0) == 1);
    TerminalPrograms::setKitty({});
}
BENCHMARK(BM_ScreenReadKittyStandIn)->Arg(0)->Arg(1)->ArgName("warm")->Unit(benchmark::kMicrosecond);

// A ptw-hosted session's screen is its headless screen: every row, trimmed.
void BM_ScreenReadPtwHeadless(benchmark::State& state) {
    HeadlessScreen screen;
    QByteArray output;
    for (int i = 0; i < 60; ++i)
        output += "\x1b[36m" + QByteArray::number(i) + "\x1b[0m " + QByteArray(90, 'x') + "\r\n";
    screen.feed(output);
    for (auto _ : state) {
        QStringList lines;
        for (const QString& row : screen.rowTexts()) {
            if (!row.trimmed().isEmpty())
                lines << row.trimmed();
        }
        benchmark::DoNotOptimize(lines);
    }
}
BENCHMARK(BM_ScreenReadPtwHeadless)->Unit(benchmark::kMicrosecond);

// From the phone's answer to the last key handed on, on the real clock; the
// keys themselves cost nothing here, so the waits between them are all.
void selectOption(benchmark::State& state, bool highlighted) {
    const qint64 index = state.range(0);
    auto target = session(std::nullopt, QString());
    PromptOptionSelection selection(
        [highlighted](AgentSession*) -> QCoro::Task<std::optional<QStringList>> {
            if (!highlighted)
                co_return QStringList{"1. Yes", "2. No"};
            co_return QStringList{"\u276f 1. Yes", "2. No"};
        },
        [](QString, AgentSession*) -> QCoro::Task<void> { co_return; },
        [](AgentSession*, QString) -> QCoro::Task<bool> { co_return true; },
        [](AgentSession*, QByteArray) -> QCoro::Task<void> { co_return; },
        [](const AgentSession&) { return QStringLiteral("codex"); });
    for (auto _ : state)
        runToEnd(selection.selectPromptOption(target.get(), index));
}

void BM_SelectOptionFromHighlight(benchmark::State& state) {
    selectOption(state, true);
}
BENCHMARK(BM_SelectOptionFromHighlight)->Arg(1)->Arg(5)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_SelectOptionFromTop(benchmark::State& state) {
    selectOption(state, false);
}
BENCHMARK(BM_SelectOptionFromTop)->Arg(1)->Arg(5)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
