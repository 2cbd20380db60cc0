#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

namespace vantle::UnixSocket {

// The longest path a socket address holds (the wrapper makes no socket for a
// longer one, so there is nothing to reach there).
inline constexpr int kMaxPathBytes = 107;

// The path's bytes as they go into the address; empty when it does not fit.
QByteArray addressBytes(const QString& path);

// Connects a stream socket to `path` without waiting for a busy listener.
// Gives a blocking, close-on-exec descriptor, or -1.
int connect(const QString& path);

// True when the process at the other end of a connected socket runs as our
// (effective) user.
bool peerIsUser(int fd);

// Ends both directions of a connected socket; a thread blocked reading it
// wakes up with end of file.
void shutdownBoth(int fd);

// Connects to `path`, checks that the listener runs as our user, writes every byte of `bytes` and
// closes. While writing it reads and discards whatever the peer sends (so a peer that writes to us
// before it reads cannot deadlock us), then half-closes and waits for the peer
// to finish reading, up to `limit` in all. True when every byte was handed to
// the peer and the peer did not drop the connection with bytes unread.
bool deliver(const QString& path, const QByteArray& bytes, std::chrono::milliseconds limit);

} // namespace vantle::UnixSocket
