// Claude Code waits for the hook before every tool: one event's cost, from
// the hook's start to its event file, on the python3 the installer chooses
// and, for comparison, through a version manager's shell-script shim.
#include "platform/child_process.h"
#include "services/hook_script_installer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

void runEvents(benchmark::State& state, const QString& interpreter) {
    QTemporaryDir home;
    const QString bin = QDir(home.path()).filePath(QStringLiteral(".vantle/bin"));
    if (!vantle::HookScriptInstaller::installIfNeeded(bin, interpreter).ok()) {
        state.SkipWithError("the hook script could not be installed");
        return;
    }
    const QString script = QDir(bin).filePath(QStringLiteral("vantle-event"));
    const QDir events(QDir(home.path()).filePath(QStringLiteral(".vantle/events")));
    const QMap<QString, QString> environment{
        {QStringLiteral("HOME"), home.path()},
        {QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")}};
    const QByteArray input = R"({"hook_event_name":"PreToolUse","tool_name":"Bash",)"
                             R"("tool_input":{"command":"ls"},"session_id":"s","cwd":"/tmp"})";
    for (auto _ : state) {
        const auto result = vantle::runChildProcess(script, {}, home.path(), environment,
                                                    std::chrono::seconds(30), input);
        state.PauseTiming();
        const QStringList written = events.entryList(QDir::Files);
        if (!result.ok || written.size() != 1) {
            state.SkipWithError("the hook wrote no event file");
            return;
        }
        QFile::remove(events.filePath(written.front()));
        state.ResumeTiming();
    }
}

void BM_HookEventOnChosenPython(benchmark::State& state) {
    const auto chosen = vantle::HookScriptInstaller::systemInterpreter();
    if (chosen.path.isEmpty()) {
        state.SkipWithError("no system python3");
        return;
    }
    runEvents(state, chosen.path);
}
BENCHMARK(BM_HookEventOnChosenPython)->Unit(benchmark::kMillisecond)->UseRealTime();

// The lightest possible shim: one shell that runs the system's python3.
void BM_HookEventThroughShellShim(benchmark::State& state) {
    QTemporaryDir folder;
    const QString shim = QDir(folder.path()).filePath(QStringLiteral("python3"));
    QFile file(shim);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write("#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n") < 0) {
        state.SkipWithError("no shim");
        return;
    }
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    runEvents(state, shim);
}
BENCHMARK(BM_HookEventThroughShellShim)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
