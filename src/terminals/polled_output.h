#pragma once

#include "runtime/cancel_token.h"
#include "terminals/output_source.h"
#include "terminals/polled_text.h"
#include "terminals/source_guard.h"

#include <QString>

#include <optional>

namespace vantle {

// A terminal that can only be read whole: a backfill, then a read every
// 0.2 s that reports what changed.
class PolledOutput : public OutputSource {
public:
    ~PolledOutput() override;
    QCoro::Task<void> start() override;
    void stop() override;

protected:
    explicit PolledOutput(PTYSession& pty) : pty_(pty) {}
    // One read of the whole text; takes copies of what it needs before it waits.
    virtual QCoro::Task<QString> read() = 0;
    // The first read, kept as backfill through keepBackfill(); runs within
    // start(), which keeps the session alive.
    virtual QCoro::Task<void> backfill() = 0;
    // Keeps the lines of `text` as backfill, and reports changes from them on.
    void keepBackfill(const QString& text);

    PTYSession& pty_;

private:
    static QCoro::Task<void> poll(SourceGuard<PolledOutput> guard, CancelToken token);

    PolledText text_;
    std::optional<CancelToken> liveTask_;
};

} // namespace vantle
