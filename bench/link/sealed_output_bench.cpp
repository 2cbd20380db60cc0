// The whole path of one live 64 KiB terminal chunk to a paired phone and back:
// the "output_chunk" record made and encoded, wrapped in its envelope, sealed
// into an "enc" envelope, then opened and decoded again to the record. Beside
// it the same path without the seal. Both run with the default allocator in
// the benchmark's normal process configuration; MB/s counts terminal bytes.
// "Reused" keeps its buffers across messages as the sender and a receiver do;
// "Fresh" builds every layer in new buffers.
#include "link/identity_store.h"
#include "link/sealed_frames.h"
#include "protocol/wire_coders.h"
#include "protocol/wire_envelope.h"
#include "protocol/wire_message_types.h"
#include "protocol/wire_output_chunk.h"

#include <QRandomGenerator>
#include <benchmark/benchmark.h>

namespace {

using namespace vantle;

constexpr qsizetype kChunkBytes = 64 * 1024;

QByteArray terminalBytes() {
    QByteArray data(kChunkBytes, Qt::Uninitialized);
    auto* words = reinterpret_cast<quint32*>(data.data());
    QRandomGenerator(42).fillRange(words, data.size() / 4);
    return data;
}

template <typename T>
std::optional<QByteArray> envelopeOf(QLatin1StringView type, const T& payload) {
    auto encoded = wireJSONEncoder.encode(payload);
    if (!encoded)
        return std::nullopt;
    const WireEnvelope envelope{1, type, QUuid::createUuid(), 1712345678.5, std::move(*encoded)};
    auto wire = wireJSONEncoder.encode(envelope);
    if (!wire)
        return std::nullopt;
    return std::move(*wire);
}

std::optional<WireOutputChunk> chunkOf(const QByteArray& envelopeBytes) {
    const auto envelope = wireJSONDecoder.decode<WireEnvelope>(envelopeBytes);
    if (!envelope || envelope->type != WireType::outputChunk)
        return std::nullopt;
    auto chunk = wireJSONDecoder.decode<WireOutputChunk>(envelope->payload);
    if (!chunk)
        return std::nullopt;
    return std::move(*chunk);
}

// The phone's side of a sealed frame: outer envelope, box, inner envelope, record.
std::optional<WireOutputChunk> openSealed(const QByteArray& wire, const QByteArray& key) {
    const auto outer = wireJSONDecoder.decode<WireEnvelope>(wire);
    if (!outer || outer->type != WireType::enc)
        return std::nullopt;
    const auto encrypted = wireJSONDecoder.decode<WireEncrypted>(outer->payload);
    if (!encrypted)
        return std::nullopt;
    const auto inner = IdentityStore::decrypt(encrypted->ct, key);
    if (!inner)
        return std::nullopt;
    return chunkOf(*inner);
}

void run(benchmark::State& state, bool sealed) {
    const QByteArray data = terminalBytes();
    const QUuid session = QUuid::createUuid();
    const QByteArray key = QByteArray(32, '\x5a');
    qsizetype wireBytes = 0;
    bool checked = false;
    for (auto _ : state) {
        const WireOutputChunk chunk{session, 1234, data, "stdout", 1712345678.5};
        auto plain = envelopeOf(WireType::outputChunk, chunk);
        if (!plain) {
            state.SkipWithError("encode failed");
            return;
        }
        std::optional<WireOutputChunk> back;
        if (sealed) {
            auto box = IdentityStore::encrypt(*plain, key);
            if (!box) {
                state.SkipWithError("seal failed");
                return;
            }
            WireEncrypted encrypted;
            encrypted.ct = std::move(*box);
            const auto wire = envelopeOf(WireType::enc, encrypted);
            if (!wire) {
                state.SkipWithError("encode failed");
                return;
            }
            wireBytes = wire->size();
            back = openSealed(*wire, key);
        } else {
            wireBytes = plain->size();
            back = chunkOf(*plain);
        }
        // The full comparison once, outside the timed loop's hot part.
        if (!back || back->data.size() != kChunkBytes || (!checked && back->data != data)) {
            state.SkipWithError("round trip failed");
            return;
        }
        checked = true;
        benchmark::DoNotOptimize(*back);
    }
    state.SetBytesProcessed(state.iterations() * kChunkBytes);
    state.counters["wire_bytes"] = double(wireBytes);
}

// The same path through buffers kept across messages: the sender's, and the
// receiver's on the other side.
void runReused(benchmark::State& state, bool sealed) {
    const QByteArray data = terminalBytes();
    const QUuid session = QUuid::createUuid();
    const QByteArray key = QByteArray(32, '\x5a');
    const QString type(WireType::outputChunk);
    WireEnvelopeBuffers sending;
    SealedFrameBuffers sealing;
    SealedFrameBuffers opening;
    WireEnvelopeBuffers receiving;
    WireOutputChunk back;
    qsizetype wireBytes = 0;
    bool checked = false;
    for (auto _ : state) {
        const WireOutputChunk chunk{session, 1234, data, "stdout", 1712345678.5};
        if (encodeEnvelopeInto(type, QUuid::createUuid(), 1712345678.5, chunk, sending)) {
            state.SkipWithError("encode failed");
            return;
        }
        QByteArrayView frame = sending.json;
        if (sealed) {
            if (!sealEnvelopeInto(sending.json, key, QUuid::createUuid(), 1712345678.5, sealing)) {
                state.SkipWithError("seal failed");
                return;
            }
            frame = sealing.outer.json;
            if (!openSealedInto(frame, key, opening)) {
                state.SkipWithError("open failed");
                return;
            }
            wireBytes = frame.size();
            frame = opening.opened;
        } else {
            wireBytes = frame.size();
        }
        if (decodeEnvelopeInto(frame, receiving) ||
            receiving.record.type != WireType::outputChunk || decodePayloadInto(receiving, back) ||
            back.data.size() != kChunkBytes || (!checked && back.data != data)) {
            state.SkipWithError("round trip failed");
            return;
        }
        checked = true;
        benchmark::DoNotOptimize(back);
    }
    state.SetBytesProcessed(state.iterations() * kChunkBytes);
    state.counters["wire_bytes"] = double(wireBytes);
}

void BM_OutputChunk64KiBUnsealedFresh(benchmark::State& state) {
    run(state, false);
}
BENCHMARK(BM_OutputChunk64KiBUnsealedFresh)->Unit(benchmark::kMicrosecond);

void BM_OutputChunk64KiBSealedFresh(benchmark::State& state) {
    run(state, true);
}
BENCHMARK(BM_OutputChunk64KiBSealedFresh)->Unit(benchmark::kMicrosecond);

void BM_OutputChunk64KiBUnsealedReused(benchmark::State& state) {
    runReused(state, false);
}
BENCHMARK(BM_OutputChunk64KiBUnsealedReused)->Unit(benchmark::kMicrosecond);

void BM_OutputChunk64KiBSealedReused(benchmark::State& state) {
    runReused(state, true);
}
BENCHMARK(BM_OutputChunk64KiBSealedReused)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
