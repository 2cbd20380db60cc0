#pragma once

#include <QtGlobal>

namespace vantle::FileDescriptor {

// What a read gave: bytes, the end of the stream, nothing yet (non-blocking
// descriptor), or an error.
inline constexpr qint64 kWouldBlock = -2;

// Reads up to `length` bytes, retrying when a signal interrupts. Gives the
// count read (> 0), 0 at end of file, kWouldBlock when a non-blocking
// descriptor has nothing now, and -1 on any other error.
qint64 read(int fd, char* buffer, qint64 length);

// Waits until `fd` has something for a read (bytes, its end, an error) or
// `timeoutMs` passed. False when the time ran out first.
bool waitReadable(int fd, int timeoutMs);

// Reads up to `length` bytes from `offset` of a file, going on after a short
// read and when a signal interrupts, so that fewer come only at the end of the
// file. Gives the count read, or -1 on an error.
qint64 readAt(int fd, char* buffer, qint64 length, qint64 offset);

// Writes as much of `data` as the descriptor takes without waiting (the
// descriptor should be non-blocking). Gives the count written, or -1 when the
// descriptor failed before anything was written.
qint64 writeAvailable(int fd, const char* data, qint64 length);

// Closes `fd` when it is open and sets it to -1.
void close(int& fd);

} // namespace vantle::FileDescriptor
