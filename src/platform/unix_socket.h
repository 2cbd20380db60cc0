#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>

namespace vantle::UnixSocket {

// The longest path a socket address holds (the wrapper makes no socket for a
// longer one, so there is nothing to reach there).
inline constexpr int kMaxPathBytes = 107;

// The path's bytes as they go into the address; empty when it does not fit.
QByteArray addressBytes(const QString& path);

// Connects a stream socket to `path` without waiting for a busy listener.
// Gives a blocking, close-on-exec descriptor, or -1.
int connect(const QString& path);

// True when nothing can answer at `path`: no file is there, or the socket
// left there refuses connections (its server ended without removing it).
// Whatever else happens counts as someone listening.
bool nothingListens(const QString& path);

// True when the process at the other end of a connected socket runs as our
// (effective) user.
bool peerIsUser(int fd);

// Ends both directions of a connected socket; a thread blocked reading it
// wakes up with end of file.
void shutdownBoth(int fd);

// Connects to `path`, checks that the listener runs as our user, writes every byte of `bytes` and
// closes. While writing it reads and discards whatever the peer sends (so a peer that writes to us
// before it reads cannot deadlock us), then half-closes and waits for the peer
// to finish reading, up to `limit` in all. True when the peer read every byte
// (it closed after reading to the end, or had read them all when the limit
// came); false when it dropped the connection with bytes unread or had not
// read them all by the limit.
bool deliver(const QString& path, const QByteArray& bytes, std::chrono::milliseconds limit);

// deliver() in two steps. The first waits for nothing: it connects to a
// listener of our user and sends what the socket takes at once (fd is -1
// when there is no such listener taking connections). The second does the
// rest as deliver() does, and closes the descriptor.
struct Delivery {
    int fd = -1;
    qint64 sent = 0;
};
Delivery startDelivery(const QString& path, const QByteArray& bytes);
bool finishDelivery(Delivery started, const QByteArray& bytes, std::chrono::milliseconds limit);

// A lasting connection that only writes: connected to a listener of our user
// without waiting, non-blocking, its reading side shut so the peer's output to
// it is refused instead of piling up unread. -1 when there is no such
// listener taking connections.
int connectWriter(const QString& path);

// What we sent on a connected socket that the peer has not read yet; -1
// when unknown.
int unreadBytes(int fd);

// Whether the peer of a connected socket is still there; when it is not,
// whether it closed having read all we sent, or dropped bytes of ours unread.
enum class Peer { open, closed, dropped };
Peer peerState(int fd);

// A connection to a socket that only this user can be serving: the path must
// be a socket owned by the user (looked at without following links) and the
// listening process must run as the user. Nothing is written before both hold.
struct OwnedConnection {
    enum class Error { none, socketFailed, connectFailed, notOwned };
    int fd = -1; // blocking, close-on-exec; the caller closes it
    Error error = Error::none;
    int errorNumber = 0;
};
OwnedConnection connectOwned(const QString& path);

// Reads what waits on a connected socket, without waiting even when the
// socket blocks: as FileDescriptor::read gives it.
qint64 readWaiting(int fd, char* buffer, qint64 length);

// Sends every byte without raising SIGPIPE. False when the peer is gone.
bool sendAll(int fd, const QByteArray& bytes);

// Reads a reply: until the peer closes, no byte arrives for `quiet`, `total`
// has passed, `maxBytes` arrived, or `complete` (when given) says the bytes
// read so far are a whole reply.
QByteArray readReply(int fd, std::chrono::milliseconds quiet, std::chrono::milliseconds total,
                     qsizetype maxBytes,
                     const std::function<bool(const QByteArray&)>& complete = {});

} // namespace vantle::UnixSocket
