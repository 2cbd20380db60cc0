#include "discovery/vantle_sync.h"
#include "appinfo/app_paths.h"
#include "support/coro_test.h"
#include "support/temp_home.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vantle;
using namespace std::chrono_literals;

namespace {

class VantleSyncTest : public test::TempHomeTest {
protected:
    ManualClock clock;
    ScopedClock useClock{clock};
    VantleSync sync;

    void write(const QString& name, const QByteArray& json) {
        QDir().mkpath(AppPaths::vantleSessionsDirectory());
        QFile file(AppPaths::vantleSessionsDirectory() + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
    }
};

} // namespace

TEST_F(VantleSyncTest, DecodesOnlyCompleteRecords) {
    struct Case {
        QByteArray json;
        bool decodes;
    };
    const Case cases[] = {
        {R"({"agent":"claudeCode","cwd":"/p","ts":1})", true},
        {R"({"agent":"claudeCode","cwd":"/p","ts":1.5,"title":null,"sessionID":"s","extra":3})",
         true},
        {R"({"agent":"claudeCode","cwd":"/p"})", false},
        {R"({"agent":"claudeCode","ts":1})", false},
        {R"({"cwd":"/p","ts":1})", false},
        {R"({"agent":"claudeCode","cwd":"/p","ts":"1"})", false},
        {R"({"agent":"claudeCode","cwd":"/p","ts":1,"title":7})", false},
        {R"({"id":"1-2","pty_tty":"/dev/pts/1","cwd":"/p","command":"claude","agent_kind":"claude",)"
         R"("socket_path":"/s","pid":3,"ts":1})",
         false},
        {"[1]", false},
        {"not json", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VantleSyncRecord::decode(c.json).has_value(), c.decodes) << c.json.toStdString();
    const auto record = VantleSyncRecord::decode(
        R"({"agent":"codex","cwd":"/p","ts":2,"transcriptPath":"/t.jsonl"})");
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->transcriptPath, "/t.jsonl");
    EXPECT_EQ(record->title, std::nullopt);
}

TEST_F(VantleSyncTest, TheNewestRecordOfAnAgentAndFolderWins) {
    write("b.json", R"({"agent":"claudeCode","cwd":"/p","ts":200,"title":"new"})");
    write("a.json", R"({"agent":"claudeCode","cwd":"/p","ts":100,"title":"old"})");
    write("c.JSON", R"({"agent":"claudeCode","cwd":"/p","ts":300,"title":"ignored"})");
    write("d.json", R"({"agent":"codex","cwd":"/p","ts":1,"title":"codex"})");
    EXPECT_EQ(sync.record("claudeCode", "/p")->title, "new");
    EXPECT_EQ(sync.record("codex", "/p")->title, "codex");
    EXPECT_EQ(sync.record("claudeCode", "/p/"), std::nullopt);
    EXPECT_EQ(sync.record("claudeCode", "/q"), std::nullopt);
}

TEST_F(VantleSyncTest, KeepsWhatItFoundForALittleWhile) {
    write("a.json", R"({"agent":"claudeCode","cwd":"/p","ts":1})");
    EXPECT_TRUE(sync.record("claudeCode", "/p").has_value());

    QDir(AppPaths::vantleSessionsDirectory()).removeRecursively();
    clock.advance(1500ms);
    EXPECT_TRUE(sync.record("claudeCode", "/p").has_value()); // not yet stale
    clock.advance(1ms);
    EXPECT_FALSE(sync.record("claudeCode", "/p").has_value());

    write("a.json", R"({"agent":"claudeCode","cwd":"/p","ts":1})");
    EXPECT_FALSE(sync.record("claudeCode", "/p").has_value());
    clock.advance(2s);
    EXPECT_TRUE(sync.record("claudeCode", "/p").has_value());
}

// Another program may leave anything under a *.json name: only regular files
// are read, and nothing else can hold the lookup up.
TEST_F(VantleSyncTest, SpecialFilesNeverHoldTheLookUp) {
    write("good.json", R"({"agent":"claudeCode","cwd":"/p","ts":1,"title":"found"})");
    const QString dir = AppPaths::vantleSessionsDirectory();
    const QByteArray fifo = QFile::encodeName(dir + "/pipe.json");
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(dir + "/folder.json"));
    ASSERT_TRUE(QFile::link(dir + "/pipe.json", dir + "/link.json"));

    std::promise<std::optional<VantleSyncRecord>> looked;
    auto result = looked.get_future();
    std::thread lookup([&] { looked.set_value(sync.record("claudeCode", "/p")); });
    const bool returned = result.wait_for(5s) == std::future_status::ready;
    // Stuck opening the FIFO (once per name that leads to it): writers let it
    // go, so the test can end.
    while (result.wait_for(10ms) != std::future_status::ready)
        ::close(::open(fifo.constData(), O_WRONLY | O_NONBLOCK));
    lookup.join();
    ASSERT_TRUE(returned) << "the look-up blocked on a FIFO";
    const auto record = result.get();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->title, "found");
}

// What one look read is kept by each file's stamp: a record changed in
// place, even to the same size, is read afresh, one replaced or removed too.
TEST_F(VantleSyncTest, ARecordChangedAfterItWasKeptIsReadAfresh) {
    const QString path = AppPaths::vantleSessionsDirectory() + "/a.json";
    // Kept only once it has stood a moment (a change within the stamp's tick
    // could go unseen): each change is looked at once it stands.
    const auto stands = [&] {
        return test::waitUntil([&] {
            struct stat info {};
            if (::stat(QFile::encodeName(path).constData(), &info) != 0)
                return true;
            const qint64 changedMs =
                qint64(info.st_ctim.tv_sec) * 1000 + info.st_ctim.tv_nsec / 1000000;
            return QDateTime::currentMSecsSinceEpoch() - changedMs > 1100;
        });
    };
    const auto title = [&] {
        clock.advance(2s);
        const auto record = sync.record("claudeCode", "/p");
        return record ? record->title.value_or("") : QString("none");
    };
    write("a.json", R"({"agent":"claudeCode","cwd":"/p","ts":1,"title":"one"})");
    ASSERT_TRUE(stands());
    EXPECT_EQ(title(), "one");
    EXPECT_EQ(title(), "one"); // now from what was kept

    struct Case {
        const char* what;
        std::function<void()> change;
        QString title;
    };
    const Case cases[] = {
        {"written in place, same size",
         [&] {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             file.write(R"({"agent":"claudeCode","cwd":"/p","ts":1,"title":"two"})");
         },
         "two"},
        {"replaced by another file",
         [&] {
             QFile file(path + ".new");
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(R"({"agent":"claudeCode","cwd":"/p","ts":1,"title":"six"})");
             file.close();
             ASSERT_EQ(::rename(QFile::encodeName(file.fileName()).constData(),
                                QFile::encodeName(path).constData()),
                       0);
         },
         "six"},
        {"removed", [&] { QFile::remove(path); }, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        ASSERT_TRUE(stands());
        EXPECT_EQ(title(), c.title);
    }
}
