#include "link/pairing_tag.h"

#include <QCryptographicHash>

namespace vantle {

namespace {
constexpr char kTagAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
constexpr int kTagLength = 5;
} // namespace

QString pairingTag(const QByteArray& publicKey) {
    const QByteArray digest = QCryptographicHash::hash(publicKey, QCryptographicHash::Sha256);
    // Five characters take 25 bits: the first four bytes hold them.
    quint32 bits = 0;
    for (int i = 0; i < 4; ++i)
        bits = (bits << 8) | static_cast<quint8>(digest[i]);
    QString tag;
    for (int i = 0; i < kTagLength; ++i)
        tag.append(QLatin1Char(kTagAlphabet[(bits >> (27 - 5 * i)) & 0x1f]));
    return tag;
}

QString normalizedPairingTag(const QString& typed) {
    return typed.trimmed().toLower();
}

bool isPairingTag(const QString& text) {
    if (text.size() != kTagLength)
        return false;
    for (QChar c : text)
        if (!((c >= u'a' && c <= u'z') || (c >= u'2' && c <= u'7')))
            return false;
    return true;
}

} // namespace vantle
