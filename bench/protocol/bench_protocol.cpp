// Encode-then-decode throughput of whole messages (payload inside envelope),
// as the core does for every message it sends and receives: through fresh
// buffers each time, and through buffers kept across messages as the outbox
// keeps them. The heap is set up as the program sets it up.
#include "platform/process_memory.h"
#include "protocol/wire_coders.h"
#include "protocol/wire_envelope.h"
#include "protocol/wire_frames.h"
#include "protocol/wire_message_types.h"
#include "protocol/wire_output_chunk.h"
#include "protocol/wire_session.h"

#include <QRandomGenerator>
#include <benchmark/benchmark.h>

namespace {

using namespace vantle;

WireSessionList makeSessionList(int count) {
    WireSessionList list;
    for (int i = 0; i < count; ++i) {
        WireSession s;
        s.id = QUuid::createUuid();
        s.pid = 10000 + i;
        s.kind = "claudeCode";
        s.kindParams.workspace = QStringLiteral("/home/dev/projects/service-%1").arg(i);
        s.state = i % 3 ? "running" : "waitingForInput";
        s.displayName = QStringLiteral("Refactor the billing module %1").arg(i);
        s.workingDirectory = *s.kindParams.workspace;
        s.gitBranch = "feature/billing";
        s.gitRepo = QStringLiteral("service-%1").arg(i);
        s.startedAt = 1712345000.5 + i;
        s.lastActivityAt = 1712345600.25 + i;
        s.availableModels = QStringList{"claude-opus-4", "claude-sonnet-4", "claude-haiku-4"};
        s.stableKey =
            QStringLiteral("agent:claudeCode:pts/%1:/home/dev/projects/service-%1").arg(i);
        s.model = "claude-sonnet-4";
        s.mode = "Default";
        s.controllable = true;
        s.isNative = false;
        s.preview = "Moving the invoice rounding into one helper…";
        s.stateEnteredAt = 1712345590.0 + i;
        list.sessions.append(std::move(s));
    }
    return list;
}

template <typename T>
void roundTrip(benchmark::State& state, const T& payload, QLatin1StringView type,
               qsizetype payloadBytes) {
    const QUuid id = QUuid::createUuid();
    qsizetype wireBytes = 0;
    for (auto _ : state) {
        const WireEnvelope envelope{1, type, id, 1712345678.5, *wireJSONEncoder.encode(payload)};
        const QByteArray wire = *wireJSONEncoder.encode(envelope);
        const auto back = wireJSONDecoder.decode<WireEnvelope>(wire);
        const auto decoded = wireJSONDecoder.decode<T>(back->payload);
        if (!decoded) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(*decoded);
        wireBytes = wire.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * payloadBytes);
    state.counters["wire_bytes"] = double(wireBytes);
}

void BM_SessionList50(benchmark::State& state) {
    const WireSessionList payload = makeSessionList(50);
    // MB/s counts the payload record's JSON.
    roundTrip(state, payload, WireType::sessionList, wireJSONEncoder.encode(payload)->size());
}
BENCHMARK(BM_SessionList50);

// The same round trip through buffers kept across messages.
void BM_SessionList50Kept(benchmark::State& state) {
    const WireSessionList payload = makeSessionList(50);
    const QUuid id = QUuid::createUuid();
    WireEnvelopeBuffers sending;
    WireEnvelopeBuffers receiving;
    WireSessionList decoded;
    for (auto _ : state) {
        if (encodeEnvelopeInto(QString(WireType::sessionList), id, 1712345678.5, payload,
                               sending) ||
            decodeEnvelopeInto(sending.json, receiving) || decodePayloadInto(receiving, decoded)) {
            state.SkipWithError("round trip failed");
            return;
        }
        benchmark::DoNotOptimize(decoded);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * sending.record.payload.size());
}
BENCHMARK(BM_SessionList50Kept);

void BM_OutputChunk64KiB(benchmark::State& state) {
    QByteArray data(64 * 1024, Qt::Uninitialized);
    auto* words = reinterpret_cast<quint32*>(data.data());
    QRandomGenerator(42).fillRange(words, data.size() / 4);
    const WireOutputChunk payload{QUuid::createUuid(), 1234, data, "stdout", 1712345678.5};
    // MB/s counts the terminal bytes carried.
    roundTrip(state, payload, WireType::outputChunk, data.size());
}
BENCHMARK(BM_OutputChunk64KiB);

} // namespace

int main(int argc, char** argv) {
    vantle::tuneProcessHeap();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
