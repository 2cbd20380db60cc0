#include "discovery/vantle_sync.h"
#include "platform/app_paths.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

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
