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

} // namespace vantle
