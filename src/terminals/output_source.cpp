#include "terminals/output_source.h"

#include "runtime/clock.h"
#include "terminals/pty_session.h"

namespace vantle {

namespace {
constexpr Duration kPollInterval{200};
} // namespace

QCoro::Task<bool> OutputSource::send(QByteArray) {
    co_return false;
}

QCoro::Task<bool> OutputSource::resize(int, int) {
    co_return true;
}

PolledOutput::~PolledOutput() {
    stop();
}

QCoro::Task<void> PolledOutput::start() {
    const auto self = pty_.weak_from_this().lock(); // alive while the backfill is read
    co_await backfill();
    if (pty_.stopped())
        co_return;
    CancelToken token;
    liveTask_ = token;
    poll(pty_.weak_from_this(), this, token);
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

// `source` is used only while its session lives: it lives as long.
QCoro::Task<void> PolledOutput::poll(std::weak_ptr<PTYSession> session, PolledOutput* source,
                                     CancelToken token) {
    while (!token.isCancelled()) {
        // A stopped session reads nothing more: no program runs after its end.
        auto sleeping = Clock::current().sleep(kPollInterval, token);
        if (!co_await sleeping)
            co_return;
        QString text;
        {
            auto self = session.lock();
            if (!self)
                co_return;
            auto reading = source->read();
            self.reset(); // a removed session is not kept for the read
            text = co_await reading;
        }
        auto self = session.lock();
        if (!self || self->stopped())
            co_return;
        if (text.isEmpty() || text.startsWith(QLatin1String("ERROR")))
            continue;
        self->emitLines(source->text_.next(PolledText::cleanLines(text), PTYSession::monotonicMs()));
    }
}

} // namespace vantle
