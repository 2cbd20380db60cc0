#include "soak_frames.h"

#include "support/test_phone.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vantle::soak {

namespace {

QJsonObject object(const QByteArray& json) {
    return QJsonDocument::fromJson(json).object();
}

QByteArray base64Field(const QJsonObject& from, const char* name) {
    return QByteArray::fromBase64(from.value(QLatin1String(name)).toString().toLatin1());
}

} // namespace

UnreadableFrame explainUnreadable(const QByteArray& frame, const std::vector<GivenKey>& keys,
                                  int ownKey, double now) {
    const QJsonObject outer = object(frame);
    if (outer.isEmpty())
        return {QStringLiteral("no JSON object (cut or garbled)"),
                QStringLiteral("ends \"%1\"").arg(QString::fromUtf8(frame.right(40)))};
    const QString type = outer.value("type").toString();
    if (type != QLatin1String("enc"))
        return {QStringLiteral("plain \"%1\" that did not decode").arg(type), {}};
    const QByteArray box = base64Field(object(base64Field(outer, "payload")), "ct");
    for (size_t i = 0; i < keys.size(); ++i) {
        const auto opened = test::phone_crypto::open(keys[i].key, box);
        if (!opened)
            continue;
        if (int(i) == ownKey)
            return {QStringLiteral("sealed with its own key, the inner envelope unreadable"), {}};
        const GivenKey& owner = keys[i];
        const QString left =
            owner.leftAt < 0
                ? QString()
                : QStringLiteral(", which left %1 s before").arg(now - owner.leftAt, 0, 'f', 2);
        return {QStringLiteral("sealed with the key of %1 phone %2")
                    .arg(owner.viaRelay ? "a relay" : "a local",
                         owner.leftAt < 0 ? "still connected" : "gone"),
                QStringLiteral("\"%1\" for %2%3")
                    .arg(object(*opened).value("type").toString(), owner.owner, left),
                owner.viaRelay && owner.leftAt >= 0};
    }
    return {ownKey < 0
                ? QStringLiteral("sealed before the phone had a key, for no phone of the soak")
                : QStringLiteral("sealed with a key no phone of the soak was given"),
            {}};
}

} // namespace vantle::soak
