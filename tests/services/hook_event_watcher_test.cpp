#include "runtime/clock.h"
#include "services/hook_event_watcher.h"
#include "services_fixture.h"
#include "support/coro_test.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vantle::test {
namespace {

QJsonObject eventFile(const QString& id, double ts, const QString& type = "waiting") {
    return QJsonObject{
        {"event_id", id},
        {"claude_session_id", "s"},
        {"cwd", "/p"},
        {"tty", "pts/3"},
        {"event_type", type},
        {"question", "Q?"},
        {"options", QJsonArray{QJsonObject{{"label", "Yes"}, {"action", "approve"}}}},
        {"tool_name", "Bash"},
        {"ts", ts}};
}

QByteArray bytes(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

TEST(HookEventDecode, RequiredKeysMustBeThereWithTheirTypes) {
    const QJsonObject good = eventFile("e", 1.5);
    ASSERT_TRUE(HookEventWatcher::decode(bytes(good)));
    struct Case {
        const char* name;
        QJsonObject file;
    };
    auto without = [&](const char* key) {
        QJsonObject copy = good;
        copy.remove(key);
        return copy;
    };
    auto with = [&](const char* key, const QJsonValue& value) {
        QJsonObject copy = good;
        copy.insert(key, value);
        return copy;
    };
    const Case bad[] = {
        {"no options", without("options")},
        {"no ts", without("ts")},
        {"no cwd", without("cwd")},
        {"no event_id", without("event_id")},
        {"no event_type", without("event_type")},
        {"null options", with("options", QJsonValue())},
        {"option without action", with("options", QJsonArray{QJsonObject{{"label", "Yes"}}})},
        {"option not an object", with("options", QJsonArray{"Yes"})},
        {"ts as text", with("ts", "1.5")},
        {"tty as a number", with("tty", 3)},
        {"fractional retry", with("error_retry_seconds", 1.5)},
        {"recoverable as text", with("error_recoverable", "yes")},
        {"ts beyond any date", with("ts", 1e300)},
    };
    for (const Case& c : bad)
        EXPECT_FALSE(HookEventWatcher::decode(bytes(c.file))) << c.name;
    EXPECT_FALSE(HookEventWatcher::decode("{not json"));
    EXPECT_FALSE(HookEventWatcher::decode("[]"));
}

TEST(HookEventDecode, FillsTheEventAndItsErrorDetails) {
    QJsonObject file = eventFile("e", 1700000000.25, "error");
    file.remove("tty");
    file.insert("claude_session_id", QJsonValue());
    file.remove("tool_name");
    auto event = HookEventWatcher::decode(bytes(file));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->tty, "");
    EXPECT_EQ(event->claudeSessionID, "");
    EXPECT_EQ(event->toolName, std::nullopt);
    EXPECT_EQ(event->ts.toMSecsSinceEpoch(), 1700000000250);
    ASSERT_TRUE(event->errorDetails);
    EXPECT_EQ(*event->errorDetails,
              (WireErrorDetails{"Unknown error", std::nullopt, std::nullopt, false}));

    file.insert("error_retry_seconds", 900);
    file.insert("error_recoverable", true);
    file.insert("error_reason", "Usage limit");
    file.insert("tool_name", "");
    event = HookEventWatcher::decode(bytes(file));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->toolName, QString(""));
    EXPECT_EQ(*event->errorDetails,
              (WireErrorDetails{"Usage limit", QString("Resuming automatically"), 900, true}));

    file.insert("event_type", "waiting");
    EXPECT_EQ(HookEventWatcher::decode(bytes(file))->errorDetails, std::nullopt);
}

TEST(HookEventDecode, TextsLoseControlCharactersAndUnknownActionsAreDropped) {
    QJsonObject file = eventFile("e", 1);
    file.insert("question", "Run \x1b]0;x\x07this?\nreally\ttoo");
    file.insert("options",
                QJsonArray{QJsonObject{{"label", "Ye\x1b[31ms\n"}, {"action", "approve"}},
                           QJsonObject{{"label", "Two"}, {"action", "2"}},
                           QJsonObject{{"label", "Evil"}, {"action", "rm -rf ~\r"}},
                           QJsonObject{{"label", "Minus"}, {"action", "-1"}}});
    const auto event = HookEventWatcher::decode(bytes(file));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->question, QString("Run ]0;xthis?\nreally\ttoo"));
    EXPECT_EQ(event->options, (QList<HookEvent::Option>{{"Ye[31ms", "approve"}, {"Two", "2"}}));
}

class HookEventWatcherTest : public TempHomeTest {
protected:
    void SetUp() override {
        QDir().mkpath(folder());
        Clock::setCurrent(&clock);
    }
    void TearDown() override { Clock::setCurrent(nullptr); }
    QString folder() const { return home.file(".vantle/events"); }
    double nowSeconds() const { return clock.now().toMSecsSinceEpoch() / 1000.0; }
    void drop(const QString& name, const QByteArray& content) {
        writeAll(QDir(folder()).filePath(name), content, 0600);
    }
    QStringList ids(const QList<HookEvent>& events) {
        QStringList list;
        for (const HookEvent& event : events)
            list.append(event.eventID);
        return list;
    }

    ManualClock clock;
    HookEventWatcher watcher;
};

TEST_F(HookEventWatcherTest, MissingFolderGivesNothingAndCreatesNothing) {
    QDir(folder()).removeRecursively();
    EXPECT_TRUE(watcher.poll().empty());
    EXPECT_FALSE(QFileInfo::exists(folder()));
}

TEST_F(HookEventWatcherTest, AFolderOfFilesBecomesFreshEventsInTimeOrder) {
    const double now = nowSeconds();
    drop("c.json", bytes(eventFile("c", now - 1)));
    drop("a.json", bytes(eventFile("a", now - 5)));
    drop("b2.json", bytes(eventFile("b", now - 3)));
    drop("b1.json", bytes(eventFile("b", now - 3))); // the same event twice
    drop("d.json", bytes(eventFile("d", now - 5)));  // same time as a: id decides
    drop("stale.json", bytes(eventFile("stale", now - 61)));
    drop("broken.json", "{\"event_id\":");
    drop("caps.JSON", bytes(eventFile("caps", now)));
    drop("e.json.tmp", bytes(eventFile("tmp", now)));
    drop("huge.json", QByteArray(1024 * 1024, ' '));
    ASSERT_EQ(::mkfifo(QFile::encodeName(QDir(folder()).filePath("fifo.json")).constData(), 0600),
              0);
    writeAll(home.file("outside.json"), bytes(eventFile("outside", now)));
    ASSERT_TRUE(QFile::link(home.file("outside.json"), QDir(folder()).filePath("link.json")));

    EXPECT_EQ(ids(watcher.poll()), (QStringList{"a", "d", "b", "c"}));
    // Everything ending in ".json" is consumed; nothing else is touched, and
    // a link never leads the watcher out of the folder.
    EXPECT_EQ(QDir(folder()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
              (QStringList{"caps.JSON", "e.json.tmp"}));
    EXPECT_TRUE(QFileInfo::exists(home.file("outside.json")));
    EXPECT_TRUE(watcher.poll().empty());
}

TEST_F(HookEventWatcherTest, AnEventIdIsRememberedForTwoMinutes) {
    drop("x1.json", bytes(eventFile("x", nowSeconds())));
    EXPECT_EQ(ids(watcher.poll()), QStringList{"x"});
    clock.advance(std::chrono::seconds(100));
    drop("x2.json", bytes(eventFile("x", nowSeconds())));
    EXPECT_TRUE(watcher.poll().empty());
    EXPECT_FALSE(QFileInfo::exists(QDir(folder()).filePath("x2.json")));
    clock.advance(std::chrono::seconds(30));
    drop("x3.json", bytes(eventFile("x", nowSeconds())));
    EXPECT_EQ(ids(watcher.poll()), QStringList{"x"});
}

TEST_F(HookEventWatcherTest, AnArrivalCallsBackAndAFolderMadeAgainIsWatchedAnew) {
    int arrivals = 0;
    watcher.setOnArrival([&] { ++arrivals; });
    QDir events(folder());
    drop("a.json.tmp", bytes(eventFile("a", nowSeconds())));
    ASSERT_TRUE(QFile::rename(events.filePath("a.json.tmp"), events.filePath("a.json")));
    ASSERT_TRUE(waitUntil([&] { return arrivals > 0; }));
    EXPECT_EQ(ids(watcher.poll()), QStringList{"a"});
    EXPECT_TRUE(watcher.poll().empty());

    events.removeRecursively();
    EXPECT_TRUE(watcher.poll().empty());
    QDir().mkpath(folder());
    drop("b.json", bytes(eventFile("b", nowSeconds())));
    EXPECT_EQ(ids(watcher.poll()), QStringList{"b"});
    drop("c.json", bytes(eventFile("c", nowSeconds())));
    EXPECT_EQ(ids(watcher.poll()), QStringList{"c"});
}

TEST_F(HookEventWatcherTest, PollOffTheMainThreadGivesTheSameEvents) {
    drop("a.json", bytes(eventFile("a", nowSeconds())));
    HookEventWatcher other(folder(), &clock);
    const auto events = runTask(other.pollAsync());
    ASSERT_TRUE(events);
    EXPECT_EQ(ids(*events), QStringList{"a"});
}

} // namespace
} // namespace vantle::test
