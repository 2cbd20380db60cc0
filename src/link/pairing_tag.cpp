#include "link/pairing_tag.h"

#include <QCryptographicHash>

#include <algorithm>

namespace vantle {

namespace {

constexpr char kTagAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
constexpr int kGroupLength = 5;
constexpr int kGroups = 2;
constexpr QChar kSeparator = u'-';

bool isTagCharacter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'2' && c <= u'7');
}

bool allTagCharacters(QStringView text) {
    return std::all_of(text.begin(), text.end(), isTagCharacter);
}

void appendWithLength(QCryptographicHash& hash, const QByteArray& bytes) {
    const quint32 size = quint32(bytes.size());
    const char length[4] = {char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
    hash.addData(QByteArrayView(length, 4));
    hash.addData(bytes);
}

} // namespace

QString pairingTag(const QByteArray& publicKey, const QUuid& deviceID, const QString& name) {
    // Each field of variable length goes with its length: no two requests
    // that differ in what they grant hash the same bytes.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView("vantle-pairing-tag-v2"));
    appendWithLength(hash, publicKey);
    hash.addData(deviceID.toRfc4122());
    appendWithLength(hash, name.toUtf8());
    const QByteArray digest = hash.result();
    // Ten characters take 50 bits: the first seven bytes hold them.
    quint64 bits = 0;
    for (int i = 0; i < 7; ++i)
        bits = (bits << 8) | static_cast<quint8>(digest[i]);
    QString tag;
    for (int i = 0; i < kGroups * kGroupLength; ++i) {
        if (i == kGroupLength)
            tag.append(kSeparator);
        tag.append(QLatin1Char(kTagAlphabet[(bits >> (51 - 5 * i)) & 0x1f]));
    }
    return tag;
}

QString normalizedPairingTag(const QString& typed) {
    const QString text = typed.trimmed().toLower();
    if (text.size() == kGroups * kGroupLength && allTagCharacters(text))
        return text.left(kGroupLength) + kSeparator + text.mid(kGroupLength);
    return text;
}

bool isPairingTag(const QString& text) {
    return text.size() == kGroups * kGroupLength + 1 && text[kGroupLength] == kSeparator &&
           allTagCharacters(QStringView(text).left(kGroupLength)) &&
           allTagCharacters(QStringView(text).mid(kGroupLength + 1));
}

} // namespace vantle
