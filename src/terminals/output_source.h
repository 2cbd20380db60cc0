#pragma once

#include "runtime/cancel_token.h"
#include "terminals/polled_text.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace vantle {

class PTYSession;

// The life guard of a PTY session, as its sources hold it.
std::weak_ptr<PTYSession> lifeOf(PTYSession& pty);

// Where a PTY session's output comes from. The driver of the session's host
// (the table of hosts) makes one when the session starts, and the session
// owns it for its life. The session numbers, keeps and forwards what the
// source hands it: live bytes through `PTYSession::ingest`, the backfill
// through `PTYSession::appendBackfill`. Main thread.
class OutputSource {
public:
    virtual ~OutputSource() = default;

    // A short name for logs and tests.
    virtual const char* name() const = 0;
    // Starts reading; returns once the backfill is in the scrollback.
    virtual QCoro::Task<void> start() = 0;
    // Ends every read and closes what the source holds. Safe to call twice.
    virtual void stop() = 0;
    // Whether the source hands over every byte the terminal shows, so that
    // the chunk count tells of all output.
    virtual bool countsEveryByte() const { return false; }
    // Last-resort input; false when the source has no way in or it failed.
    virtual QCoro::Task<bool> send(QByteArray bytes);
    // Sizes the terminal behind the source; true when there is none to size.
    virtual QCoro::Task<bool> resize(int cols, int rows);
};

// What a source's coroutine keeps across a suspension: its session's life
// guard. A source lives as long as its session, so while the session is
// held the source is there.
template <class Source>
class SourceGuard {
public:
    struct Held {
        std::shared_ptr<PTYSession> session;
        Source* source = nullptr;
        explicit operator bool() const { return source != nullptr; }
        Source* operator->() const { return source; }
        // Lets the session go before an await: a removed one is not kept for it.
        void reset() {
            session.reset();
            source = nullptr;
        }
    };

    // The guard of `source`, which `pty` owns.
    SourceGuard(PTYSession& pty, const Source* source)
        : session_(lifeOf(pty)), source_(const_cast<Source*>(source)) {}

    Held lock() const {
        Held held{session_.lock(), nullptr};
        if (held.session)
            held.source = source_;
        return held;
    }

private:
    std::weak_ptr<PTYSession> session_;
    Source* source_;
};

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
