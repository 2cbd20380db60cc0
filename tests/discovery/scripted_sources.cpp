#include "scripted_sources.h"

namespace vantle::test {

QCoro::Task<SourceScan> Script::run() {
    ++scans;
    ++inFlight;
    mostInFlight = std::max(mostInFlight, inFlight);
    SourceScan result = answer; // what the scan saw when it began
    if (delay.count() > 0)
        co_await Clock::current().sleep(delay);
    --inFlight;
    co_return result;
}

QCoro::Task<QMap<QString, QString>> ScriptedTmuxSource::paneIdsByTty() { co_return paneIds; }

QCoro::Task<QMap<QString, QString>> ScriptedTmuxSource::windowNamesByTty() { co_return windowNames; }

} // namespace vantle::test
