#include "link/pairing_tag.h"

#include <QCryptographicHash>

namespace vantle {

QString pairingTag(const QByteArray& publicKey) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
    static constexpr int kLength = 5;
    const QByteArray digest = QCryptographicHash::hash(publicKey, QCryptographicHash::Sha256);
    // Five characters take 25 bits: the first four bytes hold them.
    quint32 bits = 0;
    for (int i = 0; i < 4; ++i)
        bits = (bits << 8) | static_cast<quint8>(digest[i]);
    QString tag;
    for (int i = 0; i < kLength; ++i)
        tag.append(QLatin1Char(kAlphabet[(bits >> (27 - 5 * i)) & 0x1f]));
    return tag;
}

} // namespace vantle
