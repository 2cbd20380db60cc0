#include "terminals/output_source.h"

#include "runtime/clock.h"
#include "terminals/polled_text.h"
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

QCoro::Task<void> pollWholeText(std::weak_ptr<PTYSession> session,
                                std::function<QCoro::Task<QString>()> read, PolledText* polled,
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
            auto reading = read();
            self.reset(); // a removed session is not kept for the read
            text = co_await reading;
        }
        auto self = session.lock();
        if (!self || self->stopped())
            co_return;
        if (text.isEmpty() || text.startsWith(QLatin1String("ERROR")))
            continue;
        self->emitLines(polled->next(PolledText::cleanLines(text), PTYSession::monotonicMs()));
    }
}

} // namespace vantle
