// Start-up with a pairing file holding many kept wrong guesses: decoding the
// file and taking the guesses back into the throttle, for growing counts. The
// time per guess should stay flat as the count grows.
#include "link/pairing_store.h"
#include "link/pairing_throttle.h"
#include "runtime/clock.h"

#include <benchmark/benchmark.h>

namespace {

using namespace vantle;

QByteArray pairingFileWith(int guesses) {
    PairingStore::Stored stored;
    stored.code = "ABC234";
    const QDateTime now = Clock::current().now();
    for (int i = 0; i < guesses; ++i)
        stored.failedGuesses.append(
            {QStringLiteral("fd00::%1").arg(i, 0, 16), now.addMSecs(-50'000 + i % 50'000)});
    // Written as the file form, whatever decode would keep of it.
    QByteArray json = PairingStore::encode(PairingStore::Stored{stored.code, {}, {}});
    QByteArray list = ",\"failedGuesses\":[";
    for (int i = 0; i < guesses; ++i) {
        const auto& failure = stored.failedGuesses.at(i);
        list += (i ? "," : "") + QByteArray(R"({"address":")") + failure.address.toLatin1() +
                R"(","at":)" + QByteArray::number(failure.at.toMSecsSinceEpoch()) + "}";
    }
    json.insert(json.size() - 1, list + "]");
    return json;
}

void BM_RestoreKeptGuesses(benchmark::State& state) {
    const QByteArray file = pairingFileWith(int(state.range(0)));
    for (auto _ : state) {
        const auto stored = PairingStore::decode(file);
        PairingThrottle throttle;
        throttle.restore(stored ? stored->failedGuesses : QList<PairingThrottle::Failure>());
        benchmark::DoNotOptimize(throttle.trackedAddresses());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RestoreKeptGuesses)->Arg(20)->Arg(2'000)->Arg(22'000)->Unit(benchmark::kMillisecond);

} // namespace
