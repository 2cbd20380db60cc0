#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>

namespace vantle {

// How long one write may take in all, the wrapper's confirmation included.
inline constexpr std::chrono::milliseconds kPtwWriteLimit{3000};

// Types `text` (its UTF-8 bytes, control characters as single bytes) into the
// ptw session whose socket is at `path`: one connection, every byte written,
// closed. Reads and throws away the wrapper's replay meanwhile, so a large
// replay and a large text cannot block each other. Blocks the calling thread.
// Gives true when the wrapper took every byte (an empty text makes no
// connection and counts as done); false when no wrapper listens, it refused
// the connection, it closed with bytes unread, or it had not taken them all
// within kPtwWriteLimit.
bool sendToUnixSocket(const QString& path, const QString& text);

// The same on a worker thread, for callers on the main thread.
QCoro::Task<bool> sendToUnixSocketAsync(QString path, QString text);
// Raw bytes, exactly as given (not valid UTF-8 included).
QCoro::Task<bool> sendBytesToUnixSocketAsync(QString path, QByteArray bytes);

// Types `bytes` into the ptw session at `path` through the session's one
// lasting connection to its wrapper: made at the first write, made once more
// when it is found broken, kept until closePtwConnection(). The wrapper serves
// a few clients only and reads separate connections in no fixed order; one
// connection it already holds is never refused, and what is written on it
// arrives in the order written. The caller writes one thing at a time per
// session. True once the wrapper has read every byte (an empty write counts
// as done); false, and said in the log, when it could not be reached, dropped
// the bytes unread, or had not read them within kPtwWriteLimit.
QCoro::Task<bool> writeToPtwSession(QString path, QByteArray bytes);
// Ends the lasting connection to the wrapper at `path`, if there is one,
// once a write under way on it has ended; waits for nothing.
void closePtwConnection(const QString& path);

} // namespace vantle
