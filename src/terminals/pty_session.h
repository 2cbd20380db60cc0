#pragma once

#include "discovery/agent_session.h"
#include "platform/pty.h"
#include "terminals/headless_screen.h"
#include "terminals/output_chunk.h"
#include "terminals/output_source.h"
#include "terminals/ring_buffer.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace vantle {

class TerminalHostDriver;
struct TerminalTools;

// A session's live connection to its terminal: its host's driver (the table
// of hosts) gives it one output source when it starts; it numbers what that
// source delivers into chunks, keeps them in the scrollback, feeds the
// headless screen and hands live chunks to the output callback. Lives on the
// main thread; every operation runs there, and readers on other threads hand
// their bytes over in order.
class PTYSession : public QObject, public std::enable_shared_from_this<PTYSession> {
    Q_OBJECT
public:
    using OutputCallback = std::function<void(const OutputChunk&)>;
    static constexpr qint64 kScrollbackCapacity = 10000;
    // Chunks here hold up to 64 KiB, so the count alone would let a long
    // flood keep 640 MiB a session: the scrollback also keeps no more bytes
    // than its chunks would hold as single 8 KiB reads of the wrapper.
    static constexpr qint64 kScrollbackBytes = kScrollbackCapacity * 8192;

    // Takes a snapshot of the session: later changes of it do not reach us.
    PTYSession(const AgentSession& session, OutputCallback onOutput, TerminalTools tools);
    ~PTYSession() override;

    // Chooses and starts the output source; returns when its backfill is done.
    QCoro::Task<void> start();
    // Ends the source and closes every descriptor. Safe to call twice.
    void stop();

    // The single way a live chunk enters the session.
    void emitChunk(const OutputChunk& chunk);
    // Makes a chunk of `bytes` (chunks, past a chunk's size) and emits it.
    void ingest(const QByteArray& bytes);
    // Backfill: numbered like every chunk, kept only in the scrollback.
    void appendBackfill(QByteArray bytes);
    // The lines of one read, as one chunk (pieces of a chunk's size at most).
    void emitLines(const QStringList& lines);

    // Last-resort input through the session's own source. True when the bytes
    // were delivered; false when no way exists or the way failed.
    QCoro::Task<bool> send(QByteArray bytes);

    // Resizes the headless screen (keeping its text) and the terminal behind
    // the source, to the largest screen at most (screen_limits.h). Gives
    // whether the terminal took the size (true when only the headless screen
    // exists).
    QCoro::Task<bool> resize(int cols, int rows);
    // Matches the headless screen to the size of the host's terminal, where
    // the host tells it (the tty of a session its host wraps).
    void syncScreenSize();
    // A tty's size, from its bare name ("pts/3") or its path.
    static std::optional<WindowSize> windowSize(const QString& tty);

    // The working folder an agent's stable key carries.
    static QString cwdFromStableKey(const QString& stableKey);
    // One line of terminal output without escape sequences and control
    // characters (tab kept), trimmed; nothing when nothing is left.
    static std::optional<QString> stripANSI(const QString& line);
    // The monotonic clock in milliseconds, for the polled texts.
    static qint64 monotonicMs();

    const QUuid& sessionID() const { return sessionID_; }
    qint32 pid() const { return pid_; }
    const ProcessKind& kind() const { return kind_; }
    const std::optional<TerminalHost>& host() const { return host_; }
    const QString& stableKey() const { return stableKey_; }
    const RingBuffer<OutputChunk>& scrollback() const { return scrollback_; }
    qint64 scrollbackBytes() const { return scrollbackBytes_; }
    quint64 sequence() const { return sequence_; }
    // Numbers the chunks to come on from `last`, before the session starts:
    // one that takes another's place for the same session goes on from its
    // numbers, so that each number stands for one chunk.
    void numberAfter(quint64 last) { sequence_ = last; }
    HeadlessScreen& screen() { return screen_; }
    const TerminalTools& tools() const { return *tools_; }
    bool stopped() const { return stopped_; }
    // Whether the search for the session's terminal ended because its
    // program did not answer in time (a loaded machine): the session has no
    // source, and a new one may look again.
    bool paneSearchUnanswered() const { return paneSearchUnanswered_; }
    void setPaneSearchUnanswered(bool unanswered) { paneSearchUnanswered_ = unanswered; }
    // Whether the source hands over every byte the terminal shows, so that
    // the chunk count tells of all output.
    bool countsEveryByte() const { return source_ && source_->countsEveryByte(); }
    // The output source; none before the start, or when none was found.
    OutputSource* source() const { return source_.get(); }
    template <class Source> Source* sourceAs() const {
        return dynamic_cast<Source*>(source_.get());
    }
    const QDateTime& lastOutputAt() const { return lastOutputAt_; }

private:
    OutputChunk makeChunk(QByteArray bytes);
    // Keeps the chunk, letting the oldest go past either bound.
    void keep(OutputChunk chunk);

    const QUuid sessionID_;
    const qint32 pid_;
    const ProcessKind kind_;
    const std::optional<TerminalHost> host_;
    const TerminalHostDriver& hostDriver_; // chosen once, from the table of hosts
    const QString stableKey_;
    RingBuffer<OutputChunk> scrollback_{kScrollbackCapacity};
    qint64 scrollbackBytes_ = 0;
    OutputCallback onOutput_;
    quint64 sequence_ = 0;
    HeadlessScreen screen_;
    bool paneSearchUnanswered_ = false;
    std::unique_ptr<const TerminalTools> tools_;
    // Set once, and kept to the end: its coroutines count on that.
    std::unique_ptr<OutputSource> source_;
    QDateTime lastOutputAt_;
    bool stopped_ = false;
};

} // namespace vantle
