#include "terminals/polled_output.h"

#include "runtime/periodic_loop.h"

namespace vantle {

namespace {
constexpr Duration kPollInterval{200};
} // namespace

PolledOutput::~PolledOutput() {
    stop();
}

QCoro::Task<void> PolledOutput::start() {
    // Alive while the backfill is read: the sources' backfills count on it.
    const auto self = pty_.weak_from_this().lock();
    co_await backfill();
    if (pty_.stopped())
        co_return;
    CancelToken token;
    liveTask_ = token;
    poll(SourceGuard<PolledOutput>(pty_, this), token);
}

void PolledOutput::stop() {
    if (liveTask_) {
        CancelToken token = *liveTask_;
        liveTask_.reset();
        token.cancel();
    }
}

void PolledOutput::keepBackfill(const QString& text) {
    const QStringList lines = PolledText::cleanLines(text);
    for (const QString& line : lines)
        pty_.appendBackfill(line.toUtf8() + '\n');
    text_.reset(lines);
}

QCoro::Task<void> PolledOutput::poll(SourceGuard<PolledOutput> guard, CancelToken token) {
    auto polling = periodicLoop(kPollInterval, std::move(token), [guard]() -> QCoro::Task<bool> {
        QString text;
        {
            auto self = guard.lock();
            if (!self)
                co_return false;
            auto reading = self->read();
            self.reset(); // a removed session is not kept for the read
            text = co_await reading;
        }
        // A stopped session reads nothing more: no program runs after its end.
        auto self = guard.lock();
        if (!self || self.session->stopped())
            co_return false;
        if (!text.isEmpty() && !text.startsWith(QLatin1String("ERROR")))
            self.session->emitLines(
                self->text_.next(PolledText::cleanLines(text), PTYSession::monotonicMs()));
        co_return true;
    });
    co_await polling;
}

} // namespace vantle
