#pragma once

#include "support/test_phone.h"
#include "support/test_relay.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSet>
#include <QTimer>

namespace vantle::test {

// Handshakes of strangers written into the agent's relay socket on every turn
// of the event loop: a wrong code, and the right code under another device id,
// each with a key of its own. `wrongCodesOnly`: none of them asks the user,
// so none crosses a waiting request, however long the flood goes on.
class HandshakeFlood {
public:
    HandshakeFlood(TestRelay& relay, QString code, bool wrongCodesOnly = false)
        : relay_(relay), code_(std::move(code)), wrongCodesOnly_(wrongCodesOnly) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { burst(); });
    }
    void start() { timer_.start(0); }
    void stop() { timer_.stop(); }
    int sent() const { return sent_; }
    const QList<QByteArray>& keys() const { return keys_; }
    const QSet<QUuid>& devices() const { return devices_; }

private:
    void burst() {
        for (const bool rightCode : {false, true, false})
            send(rightCode && !wrongCodesOnly_);
    }

    void send(bool rightCode) {
        {
            QByteArray key(32, Qt::Uninitialized);
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(key.data()), 8);
            const QUuid device = QUuid::createUuid();
            const TestPhone stranger(device);
            QJsonObject payload =
                stranger.handshakePayload(rightCode ? code_ : QStringLiteral("ZZZZZ1"), key);
            payload.insert("iOSName", QStringLiteral("Test Phone"));
            relay_.sendToMac(TestPhone::envelopeFor(
                "handshake", QJsonDocument(payload).toJson(QJsonDocument::Compact)));
            keys_.append(key);
            devices_.insert(device);
            ++sent_;
        }
    }

    TestRelay& relay_;
    QString code_;
    bool wrongCodesOnly_;
    QTimer timer_;
    int sent_ = 0;
    QList<QByteArray> keys_;
    QSet<QUuid> devices_;
};

} // namespace vantle::test
