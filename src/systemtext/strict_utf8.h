#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

namespace vantle::SystemText {

// Bytes the system gave as UTF-8 text; empty when they are not valid UTF-8,
// so that no wrong byte is ever shown replaced as if it were the text.
inline QString strictUtf8(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString() : text;
}

} // namespace vantle::SystemText
