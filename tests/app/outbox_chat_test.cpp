// Chat updates to a phone that stops reading: the real local server, a phone
// written by hand that takes nothing while a session's chat keeps changing.
#include "outbox_fixture.h"

#include "link/sealed_frames.h"
#include "protocol/wire_coders.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace vantle;
using namespace vantle::test;

namespace {

class OutboxChatTest : public OutboxFixture {
protected:
    OutboxChatTest() : OutboxFixture(7) {}

    // A chat of one message whose text counts the update, padded to `bytes`.
    static WireChatSync update(const QUuid& session, int count, qsizetype bytes) {
        WireChatMessage message;
        message.id = QStringLiteral("m");
        message.role = QStringLiteral("assistant");
        WireChatBlock block;
        block.type = QStringLiteral("text");
        block.text = QStringLiteral("update %1 ").arg(count) + QString(bytes, u'x');
        message.blocks.append(block);
        return WireChatSync{session, {message}, QStringLiteral("t")};
    }

    // The update's count in a sealed frame; -1 when it is none.
    int countIn(const QByteArray& frame) {
        SealedFrameBuffers opened;
        if (!openSealedInto(frame, keyBytes(key), opened))
            return -1;
        const QJsonObject envelope = QJsonDocument::fromJson(opened.opened).object();
        // The payload travels as the base64 of its JSON.
        const QJsonObject payload =
            QJsonDocument::fromJson(
                QByteArray::fromBase64(envelope.value("payload").toString().toLatin1()))
                .object();
        const QString text = payload["messages"][0]["blocks"][0]["text"].toString();
        return text.section(u' ', 1, 1).toInt();
    }
};

TEST_F(OutboxChatTest, APhoneThatStopsReadingGetsTheNewestChatAtOnceAfter) {
    RawWebSocketClient phone;
    ASSERT_NO_FATAL_FAILURE(connectPhone(phone));

    // The session's chat changes 200 times while the phone reads nothing:
    // 200 updates of 256 KiB would be 50 MiB waiting for it.
    const QUuid session = QUuid::createUuid();
    constexpr int kUpdates = 200;
    constexpr qsizetype kBytes = 256 * 1024;
    qint64 mostWaiting = 0;
    for (int count = 1; count <= kUpdates; ++count) {
        outbox.broadcastChat(update(session, count, kBytes));
        QCoreApplication::processEvents();
        mostWaiting = std::max(mostWaiting, server.bytesToWrite(phoneID));
    }
    // What waits in the agent stays at about one update (sealed, it is base64
    // twice over).
    EXPECT_LT(mostWaiting, 4 * kBytes);

    // Reading again, it is shown the newest chat after few old ones.
    int received = 0;
    int newest = 0;
    ASSERT_TRUE(waitUntil([&] {
        for (const QByteArray& frame : phone.messages()) {
            ++received;
            newest = countIn(frame);
        }
        return newest == kUpdates;
    })) << "received "
        << received << ", the last of them update " << newest;
    EXPECT_LT(received, kUpdates / 4);
}

} // namespace
