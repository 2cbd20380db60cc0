#include "transcripts/chat_tailer_set.h"

#include "support/coro_test.h"
#include "transcript_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace vantle;
using test::writeFile;

namespace {

class FakeHost final : public ChatHost {
public:
    QList<SessionPtr> sessions() const override { return list; }
    QString agentKindName(const AgentSession&) const override {
        return QStringLiteral("claudeCode");
    }
    QCoro::Task<std::optional<QString>> transcriptPath(SessionPtr, QString) override {
        ++lookups;
        // A copy: g++ 12 moves from a member named in co_return.
        std::optional<QString> found = path;
        if (found && !QFile::exists(*found))
            found.reset();
        co_return found;
    }
    bool isTurnActive(const QUuid& id) const override { return activeTurns.contains(id); }
    void markRunning(const QUuid& id) override { marked.append(id); }
    QCoro::Task<QList<WireChatMessage>> nativeChat(QUuid) override { co_return {}; }

    QList<SessionPtr> list;
    std::optional<QString> path;
    QSet<QUuid> activeTurns;
    QList<QUuid> marked;
    int lookups = 0;
};

QByteArray userLine(const QString& uuid, const QString& text) {
    return R"({"type":"user","uuid":")" + uuid.toUtf8() + R"(","message":{"content":")" +
           text.toUtf8() + "\"}}\n";
}

class ChatTailerTest : public test::TempHomeTest {
protected:
    ChatTailerTest() {
        tailers.sendChat = [this](const WireChatSync& sync, const QUuid& client) {
            sent.append({client, sync});
        };
        tailers.broadcastChat = [this](const WireChatSync& sync) { broadcasts.append(sync); };
    }

    std::shared_ptr<AgentSession> addSession(const QString& stableKey,
                                             SessionState state = SessionState::idle) {
        ProcessInfo info;
        info.pid = 1;
        info.cwd = home.path();
        info.stableKey = stableKey;
        auto session = std::make_shared<AgentSession>(info, false);
        session->setState(state);
        host.list.append(session);
        return session;
    }

    // Lets the event loop and the read pool run until `done` holds; reads are
    // real work on other threads, not timers.
    // Spins until `done`, or for `limit` where a test waits for what must not come.
    bool settle(const std::function<bool()>& done,
                std::chrono::milliseconds limit = test::kWaitLimit) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < limit.count())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }
    // One poll period on the clock, and the whole poll it starts: the lookup,
    // any read and send, and the next wait (unless the tailer ends).
    void tick(bool waitsAgain = true, int milliseconds = 1000) {
        const int before = host.lookups;
        clock.advance(std::chrono::milliseconds(milliseconds));
        EXPECT_TRUE(settle(
            [&] { return host.lookups > before && (!waitsAgain || clock.pendingSleepers() > 0); }));
    }
    void request(const QUuid& id, std::optional<QString> stableKey, const QUuid& client) {
        const auto before = sent.size();
        tailers.chatRequest(WireChatRequest{id, std::move(stableKey)}, client);
        ASSERT_TRUE(settle([&] { return sent.size() > before; }));
    }

    ManualClock clock;
    std::shared_ptr<FakeHost> hostOwner = std::make_shared<FakeHost>();
    FakeHost& host = *hostOwner;
    ChatTailerSet tailers{hostOwner, std::make_shared<NullOtherTranscripts>(), &clock};
    QList<QPair<QUuid, WireChatSync>> sent;
    QList<WireChatSync> broadcasts;
    const QUuid phoneA = QUuid::createUuid();
};

TEST_F(ChatTailerTest, UnknownSessionGetsOneEmptyChatAndNoTailer) {
    const QUuid id = QUuid::createUuid();
    request(id, QStringLiteral("nope"), phoneA);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].first, phoneA);
    EXPECT_EQ(sent[0].second, (WireChatSync{id, {}, std::nullopt}));
    EXPECT_FALSE(tailers.hasTailer(id));
}

TEST_F(ChatTailerTest, StableKeyFindsTheLiveSessionAndRemovalEndsItsTailer) {
    addSession("key", SessionState::exited);
    const auto live = addSession("key", SessionState::running);
    host.path = writeFile(home.file("t.jsonl"), userLine("u1", "hello"));
    const QUuid oldID = QUuid::createUuid();
    request(oldID, QStringLiteral("key"), phoneA);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].second.sessionID, oldID);
    EXPECT_EQ(sent[0].second.messages.size(), 1);
    EXPECT_EQ(sent[0].second.transcriptID, QStringLiteral("t"));
    EXPECT_TRUE(tailers.hasTailer(oldID));

    // Removing the session ends the tailer stored under the older id too.
    tailers.stop(live->id());
    EXPECT_FALSE(tailers.hasTailer(oldID));
    const int before = host.lookups;
    clock.advance(std::chrono::milliseconds(1000));
    settle([&] { return clock.pendingSleepers() == 0; });
    EXPECT_EQ(clock.pendingSleepers(), 0);
    EXPECT_EQ(host.lookups, before);
    EXPECT_TRUE(broadcasts.isEmpty());
}

TEST_F(ChatTailerTest, AppendReachesEveryPhoneAndTouchAloneSendsNothing) {
    const auto session = addSession("k");
    host.path = writeFile(home.file("t.jsonl"), userLine("u1", "hello"));
    request(session->id(), std::nullopt, phoneA);
    ASSERT_EQ(sent.size(), 1);
    tick(); // first poll: no modification time seen yet, reads, finds the same chat
    EXPECT_TRUE(broadcasts.isEmpty());

    // A write ends the wait at once: no clock movement needed.
    test::appendFile(*host.path, userLine("u2", "more"));
    ASSERT_TRUE(settle([&] { return broadcasts.size() == 1; }));
    EXPECT_EQ(broadcasts[0].messages.size(), 2);
    EXPECT_EQ(broadcasts[0].sessionID, session->id());
    EXPECT_EQ(host.marked, QList<QUuid>{session->id()});
    EXPECT_EQ(sent.size(), 1); // the later chat is broadcast, not sent to one phone

    QFile file(*host.path);
    file.open(QIODevice::ReadWrite);
    file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime);
    file.close();
    tick();
    tick();
    EXPECT_EQ(broadcasts.size(), 1);
}

TEST_F(ChatTailerTest, MissesResendTheEmptyChatThenSlowDownAndEndWithTheSession) {
    const auto session = addSession("k");
    request(session->id(), std::nullopt, phoneA);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent[0].second.messages.isEmpty());
    for (int poll = 1; poll <= 11; ++poll)
        tick();
    EXPECT_EQ(sent.size(), 3); // the 10th and 11th misses
    for (int poll = 12; poll <= 49; ++poll)
        tick();
    // From the 50th poll on the tailer waits longer, but it still waits.
    EXPECT_EQ(clock.pendingSleepers(), 1);
    const int before = host.lookups;
    clock.advance(std::chrono::milliseconds(1000));
    settle([&] { return host.lookups > before; }, std::chrono::seconds(5));
    EXPECT_EQ(host.lookups, before);
    tick(true, 4000);
    EXPECT_EQ(sent.size(), 3);
    EXPECT_TRUE(tailers.hasTailer(session->id()));

    // The session is gone: the next miss ends the tailer.
    host.list.clear();
    tick(false, 5000);
    EXPECT_EQ(clock.pendingSleepers(), 0);
}

TEST_F(ChatTailerTest, TranscriptAwayForAMinuteIsFollowedAgain) {
    const auto session = addSession("k");
    host.path = writeFile(home.file("t.jsonl"), userLine("u1", "hello"));
    request(session->id(), std::nullopt, phoneA);
    tick();
    const QString away = home.file("away.jsonl");
    ASSERT_TRUE(QFile::rename(*host.path, away));
    // 49 misses a second apart, then slower polls: over a minute away.
    for (int miss = 1; miss <= 49; ++miss)
        tick();
    for (int slow = 0; slow < 3; ++slow)
        tick(true, 5000);
    EXPECT_TRUE(broadcasts.isEmpty());
    ASSERT_TRUE(QFile::rename(away, *host.path));
    test::appendFile(*host.path, userLine("u2", "back"));
    tick(true, 5000);
    ASSERT_TRUE(settle([&] { return !broadcasts.isEmpty(); }));
    EXPECT_EQ(broadcasts.last().messages.size(), 2);
}

TEST_F(ChatTailerTest, LateTranscriptIsPickedUpByTheRunningTailer) {
    const auto session = addSession("k");
    request(session->id(), std::nullopt, phoneA);
    tick();
    host.path = writeFile(home.file("late.jsonl"), userLine("u1", "late"));
    tick();
    ASSERT_EQ(broadcasts.size(), 1);
    EXPECT_EQ(broadcasts[0].transcriptID, QStringLiteral("late"));
}

TEST_F(ChatTailerTest, SecondRequestLeavesOneTailer) {
    const auto session = addSession("k");
    host.path = writeFile(home.file("t.jsonl"), userLine("u1", "hello"));
    request(session->id(), std::nullopt, phoneA);
    request(session->id(), std::nullopt, QUuid::createUuid());
    tick();
    test::appendFile(*host.path, userLine("u2", "more"));
    ASSERT_TRUE(settle([&] { return !broadcasts.isEmpty(); }));
    tick();
    EXPECT_EQ(broadcasts.size(), 1);
    EXPECT_EQ(clock.pendingSleepers(), 1);
}

TEST_F(ChatTailerTest, DeletingOrRenamingTheFileEndsTheWaitAtOnce) {
    for (const bool rename : {false, true}) {
        SCOPED_TRACE(rename ? "rename" : "delete");
        const auto session = addSession(rename ? "r" : "d");
        host.path = writeFile(home.file("t.jsonl"), userLine("u1", "hello"));
        request(session->id(), std::nullopt, phoneA);
        tick();
        const int before = host.lookups;
        if (rename)
            QFile::rename(*host.path, home.file("moved.jsonl"));
        else
            QFile::remove(*host.path);
        EXPECT_TRUE(settle([&] { return host.lookups > before; }));
        tailers.stopAll();
        clock.advance(std::chrono::milliseconds(1000));
        settle([&] { return clock.pendingSleepers() == 0; });
    }
}

// Changes that keep the size and every time a person sees are told by the
// file's stamp: a rewrite in place with its times put back, and the link the
// transcript is reached by switched to another file of the same name, size
// and times. Each shows its new text.
TEST_F(ChatTailerTest, SameSizeChangesWithTheSameTimesShowTheNewText) {
    const auto session = addSession("k");
    const QString first = writeFile(home.file("a/t.jsonl"), userLine("u1", "alpha"));
    const QString link = home.file("t.jsonl");
    ASSERT_TRUE(QFile::link(first, link));
    host.path = link;
    request(session->id(), std::nullopt, phoneA);
    tick();
    ASSERT_TRUE(broadcasts.isEmpty());
    struct stat original {};
    ASSERT_EQ(::stat(QFile::encodeName(first).constData(), &original), 0);
    const timespec times[2] = {original.st_atim, original.st_mtim};
    const auto putTimesBack = [&](const QString& path) {
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    };
    const auto shown = [&](const char* text) {
        return settle([&] {
            return !broadcasts.isEmpty() &&
                   broadcasts.last().messages.value(0).blocks.value(0).text ==
                       QString::fromLatin1(text);
        });
    };

    {
        QFile file(first);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(file.size() - qint64(sizeof "alpha\"}}\n") + 1);
        file.write("omega");
    }
    putTimesBack(first);
    tick();
    EXPECT_TRUE(shown("omega"));

    const QString second = writeFile(home.file("b/t.jsonl"), userLine("u1", "gamma"));
    putTimesBack(second);
    const QString switched = home.file("t.jsonl.new");
    ASSERT_TRUE(QFile::link(second, switched));
    ASSERT_EQ(
        ::rename(QFile::encodeName(switched).constData(), QFile::encodeName(link).constData()), 0);
    tick();
    EXPECT_TRUE(shown("gamma"));
    EXPECT_EQ(broadcasts.size(), 2);
}

TEST_F(ChatTailerTest, ActiveSessionReReadsButSendsOnlyChanges) {
    const auto session = addSession("k", SessionState::thinking);
    host.path = writeFile(home.file("t.jsonl"), userLine("u1", "hello"));
    request(session->id(), std::nullopt, phoneA);
    for (int i = 0; i < 3; ++i)
        tick();
    EXPECT_TRUE(broadcasts.isEmpty());
}

} // namespace
