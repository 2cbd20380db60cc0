#pragma once

#include <QByteArray>

namespace vantle {

// Joins the replay that a reconnected mirror receives to what the session
// already holds. The wrapper opens every connection with its last output (up
// to kReplayLimit bytes); only what follows the replay's longest overlap with
// the end of the held stream is new. A replay that does not join is never
// spliced on: a notice on its own line stands for what was lost. Pure: no
// I/O, no clock.
class ReplayOverlap {
public:
    // What the wrapper replays at most, and so the most worth keeping.
    static constexpr qsizetype kReplayLimit = 262144;
    // A replay that does not join what is held, or joins it by line ends
    // alone (chance: "\n" against "\n"), began past its end: output was lost
    // between the two connections.
    // Stands on a line of its own where lost output was, whose amount no one
    // can tell; what follows it begins at a line start of the replay.
    static constexpr char kLostNotice[] =
        "[output skipped: the connection to the session's wrapper was lost]\r\n";

    // Bytes delivered on the current connection. Gives what is new: all of it
    // once joined, nothing while it is still unclear where the replay ends.
    QByteArray feed(const QByteArray& bytes);
    // A new connection begins: its first bytes are a replay.
    void reconnected();
    // Decides with what has arrived (the connection went quiet or ended).
    QByteArray flush();

    bool joining() const { return joining_; }
    bool hasPending() const { return !pending_.isEmpty(); }
    // The last kReplayLimit bytes delivered.
    QByteArray held() const;

    // The longest k with the first k bytes of `next` equal to the last k of
    // `held`, k at most `limit`.
    static qsizetype overlap(const QByteArray& held, const QByteArray& next, qsizetype limit);
    // True while `next` may still lie wholly inside a longer overlap: it
    // occurs in the last `limit` bytes of `held` other than at its very end.
    static bool mayGrow(const QByteArray& held, const QByteArray& next, qsizetype limit);

private:
    QByteArray deliver(const QByteArray& fresh);
    QByteArray decide();

    QByteArray held_;    // the last kReplayLimit bytes delivered, or up to twice that
    QByteArray pending_; // the new connection's bytes while joining
    bool joining_ = false;
};

} // namespace vantle
