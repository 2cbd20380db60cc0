// From a byte written by the program inside a ptw session to its chunk
// leaving the terminal hosts as a live broadcast: 10,000 small writes.
#include "support/fake_ptw.h"
#include "terminals/output_forwarding.h"
#include "terminals/terminal_manager.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSet>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {

using Steady = std::chrono::steady_clock;

class TimingSink : public vantle::OutputSink {
public:
    QCoro::Task<void> sendChunk(QUuid, vantle::OutputChunk) override { co_return; }
    void broadcastChunk(vantle::OutputChunk chunk, bool) override {
        received += chunk.data.size();
        lastAt = Steady::now();
    }
    qsizetype received = 0;
    Steady::time_point lastAt;
};

void BM_PtwOutputToBroadcast(benchmark::State& state) {
    QTemporaryDir dir;
    const QString socket = dir.filePath("ptw.sock");
    vantle::test::FakePtw ptw(socket.toStdString());
    vantle::ProcessInfo info;
    info.kind = vantle::ProcessKind::claudeCode("w");
    info.stableKey = "bench";
    info.host = vantle::TerminalHost::ptw(socket, QString());
    vantle::AgentSession session(info, false);

    vantle::TerminalManager manager;
    TimingSink sink;
    QSet<QUuid> live;
    vantle::OutputForwarding forwarding(manager, sink, [&](const QUuid&) { return &session; },
                                        {[&](const QUuid& id) { return live.contains(id); },
                                         [&](const QUuid& id) { live.insert(id); }});
    bool started = false;
    auto request = forwarding.handleHistoryRequest({session.id(), 0}, QUuid::createUuid());
    auto done = request.then([&] { started = true; });
    while (!started || ptw.clientCount() == 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    constexpr int kWrites = 10000;
    std::vector<double> micros;
    micros.reserve(kWrites);
    for (auto _ : state) {
        micros.clear();
        for (int i = 0; i < kWrites; ++i) {
            const qsizetype before = sink.received;
            const auto sent = Steady::now();
            ptw.print("x");
            while (sink.received == before)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            micros.push_back(std::chrono::duration<double, std::micro>(sink.lastAt - sent).count());
        }
    }
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.counters["max_us"] = micros.back();
}
BENCHMARK(BM_PtwOutputToBroadcast)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
