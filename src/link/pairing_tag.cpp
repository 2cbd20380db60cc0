#include "link/pairing_tag.h"

#include <QCryptographicHash>

namespace vantle {

QString pairingTag(const QByteArray& publicKey) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
    static constexpr int kLength = 5;
    const QByteArray digest = QCryptographicHash::hash(publicKey, QCryptographicHash::Sha256);
    // Five bits a character, from the most significant bit of the first byte.
    QString tag;
    quint32 bits = 0;
    int held = 0;
    for (qsizetype i = 0; tag.size() < kLength; ++i) {
        bits = (bits << 8) | uchar(digest.at(i));
        held += 8;
        while (held >= 5 && tag.size() < kLength) {
            held -= 5;
            tag += QChar::fromLatin1(kAlphabet[(bits >> held) & 0x1F]);
        }
    }
    return tag;
}

} // namespace vantle
