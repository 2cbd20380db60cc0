#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

namespace vantle {

// Standard base64 with "=" padding, as the phone protocol writes binary data.
// Decoding is strict: the length must be a multiple of four, padding only at the
// end, and any byte outside the alphabet (whitespace included) fails.
namespace base64 {

qsizetype encodedLength(qsizetype byteCount);

// Writes the encoding of `bytes` to `out`, which must hold encodedLength() bytes.
void encodeInto(QByteArrayView bytes, char* out);

QByteArray encode(QByteArrayView bytes);
std::optional<QByteArray> decode(QByteArrayView text);
// Decodes into `out`, reusing its storage when it is large enough and not
// shared. On failure `out` holds no meaningful bytes.
bool decodeInto(QByteArrayView text, QByteArray& out);

} // namespace base64
} // namespace vantle
