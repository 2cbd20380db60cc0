#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>

namespace vantle {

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

} // namespace vantle
