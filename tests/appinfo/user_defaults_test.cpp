#include "appinfo/user_defaults.h"

#include "appinfo/app_paths.h"
#include "support/coro_test.h"
#include "support/full_filesystem.h"
#include "support/temp_home.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vantle;

class UserDefaultsTest : public test::TempHomeTest {};

namespace {
void writeSettingsText(const QString& path, const QByteArray& text) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}
QByteArray settingsText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

TEST_F(UserDefaultsTest, EmptyWhenNothingIsStored) {
    UserDefaults defaults;
    EXPECT_EQ(defaults.path(), home.path() + "/.config/app.vantle.agent/defaults.json");
    EXPECT_EQ(defaults.boolValue("vantle.terminalControlEnabled"), std::nullopt);
    EXPECT_EQ(defaults.string("push.token"), std::nullopt);
}

TEST_F(UserDefaultsTest, TypesSurviveAReloadAndStayDistinct) {
    {
        UserDefaults defaults;
        defaults.setBool("relayEnabled", false);
        defaults.setString("push.env", "true");
        defaults.setNumber("ardenta.expiresAt", 1.5e9);
    }
    UserDefaults reloaded;
    EXPECT_EQ(reloaded.boolValue("relayEnabled"), false);
    EXPECT_EQ(reloaded.string("relayEnabled"), std::nullopt);
    EXPECT_EQ(reloaded.string("push.env"), "true");
    EXPECT_EQ(reloaded.boolValue("push.env"), std::nullopt);
    EXPECT_EQ(reloaded.number("ardenta.expiresAt"), 1.5e9);

    reloaded.remove("push.env");
    EXPECT_EQ(UserDefaults().string("push.env"), std::nullopt);
}

TEST_F(UserDefaultsTest, FileIsPrivateAndAMalformedFileReadsAsEmptyAndStays) {
    UserDefaults defaults;
    defaults.setBool("vantle.terminalControlEnabled", true);
    EXPECT_EQ(test::fileMode(defaults.path()), 0600);
    EXPECT_EQ(test::fileMode(AppPaths::configDirectory()), 0700);

    QFile file(defaults.path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("{not json");
    file.close();
    UserDefaults broken;
    EXPECT_EQ(broken.boolValue("vantle.terminalControlEnabled"), std::nullopt);
    broken.setString("relayWSURL", "wss://relay.example/v1/ws");
    EXPECT_EQ(broken.string("relayWSURL"), "wss://relay.example/v1/ws");
    EXPECT_EQ(settingsText(defaults.path()), "{not json");
}

// Every kind of change on a full disk: the file keeps its old bytes and no
// temporary file is left beside it; the process keeps the new value.
TEST_F(UserDefaultsTest, AFullDiskLeavesTheOldFile) {
    for (const test::Fullness fullness : {test::Fullness::noSpace, test::Fullness::noInodes}) {
        const auto run = test::runOnSmallFilesystem(home.path(), [&](auto& filler) {
            UserDefaults defaults;
            defaults.setString("relayWSURL", "wss://relay.example/ws");
            defaults.setBool("relayEnabled", true);
            const auto before = test::snapshotFiles(home.path());
            if (before.size() != 1)
                return std::string("the old file was not written\n");
            if (!filler.fill(fullness))
                return std::string("could not fill the disk\n");
            defaults.setString("relayWSURL", QString(8192, 'x'));
            defaults.setNumber("ardenta.expiresAt", 1.5e9);
            defaults.remove("relayEnabled");
            std::string failures = test::treeDifferences(before, test::snapshotFiles(home.path()));
            if (defaults.string("relayWSURL") != QString(8192, 'x'))
                failures += "the new value is lost in memory\n";
            return failures;
        });
        if (!run.ran)
            GTEST_SKIP() << run.skipped;
        EXPECT_EQ(run.failures, "");
    }
}

// The file is the user's: one that does not parse is left byte for byte as
// the user wrote it whatever the agent changes, and the console is told once
// where the mistake is and which settings are not in force.
TEST_F(UserDefaultsTest, AMalformedFileIsNeverWrittenOverAndToldOnce) {
    const QByteArray broken = "{\n  \"relayWSURL\": \"wss://relay.example/ws\"\n"
                              "  \"vantle.terminalControlEnabled\": true\n}\n";
    struct Change {
        const char* name;
        std::function<void(UserDefaults&)> apply;
        const char* key;
    };
    const std::vector<Change> changes{
        {"a push token arrives", [](UserDefaults& d) { d.setString("push.token", "abc"); },
         "push.token"},
        {"a switch is flipped",
         [](UserDefaults& d) { d.setBool("vantle.terminalControlEnabled", false); },
         "vantle.terminalControlEnabled"},
        {"a key is removed", [](UserDefaults& d) { d.remove("relayWSURL"); }, "relayWSURL"},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        const QString path = home.file(QString("defaults-%1.json").arg(&change - changes.data()));
        writeSettingsText(path, broken);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        testing::internal::CaptureStderr();
        UserDefaults defaults(path);
        change.apply(defaults);
        for (int i = 0; i < 3; ++i)
            (void)defaults.string("relayWSURL");
        UserDefaults another(path);
        change.apply(another);
        const std::string told = testing::internal::GetCapturedStderr();

        EXPECT_EQ(settingsText(path), broken);
        EXPECT_TRUE(defaults.hasUnsavedChanges());
        const QString where = QString("has a mistake at line 3, column ");
        EXPECT_EQ(QString::fromStdString(told).count("vantle-agent: the settings file " + path), 1)
            << told;
        EXPECT_TRUE(QString::fromStdString(told).contains(where)) << told;
        EXPECT_TRUE(QString::fromStdString(told).contains(
            "running without the settings it holds (relayWSURL, vantle.terminalControlEnabled)"))
            << told;

        // Fixed by the user: the waiting change goes in, the user's keys stay.
        writeSettingsText(path, "{\"relayWSURL\": \"wss://relay.example/ws\", "
                                "\"vantle.terminalControlEnabled\": true, \"mine\": 7}");
        (void)defaults.string("mine");
        EXPECT_FALSE(defaults.hasUnsavedChanges());
        UserDefaults saved(path);
        EXPECT_EQ(saved.number("mine"), 7);
        EXPECT_EQ(test::fileMode(path), 0640);
        EXPECT_EQ(saved.contains(change.key), QString(change.key) != "relayWSURL");
        if (QString(change.key) == "vantle.terminalControlEnabled") {
            EXPECT_EQ(saved.boolValue(change.key), false);
        }
    }
}

// A save changes only the keys being set: what the user added to the file
// while the agent ran stays, and a lookup sees it without a restart.
TEST_F(UserDefaultsTest, AKeyTheUserAddsWhileRunningSurvivesTheNextSave) {
    UserDefaults defaults;
    defaults.setBool("relayEnabled", true);
    QFile::setPermissions(defaults.path(), QFile::ReadOwner | QFile::WriteOwner);
    writeSettingsText(defaults.path(),
                      "{\"relayEnabled\": true, \"relayWSURL\": \"wss://mine.example/ws\"}");
    EXPECT_EQ(defaults.string("relayWSURL"), "wss://mine.example/ws");
    // The same with no lookup between the user's write and the save.
    writeSettingsText(defaults.path(),
                      "{\"relayEnabled\": true, \"relayWSURL\": \"wss://mine.example/ws\", "
                      "\"vantle.terminalControlEnabled\": true}");
    defaults.setString("push.token", "abc");
    UserDefaults saved;
    EXPECT_EQ(saved.string("relayWSURL"), "wss://mine.example/ws");
    EXPECT_EQ(saved.boolValue("vantle.terminalControlEnabled"), true);
    EXPECT_EQ(saved.boolValue("relayEnabled"), true);
    EXPECT_EQ(saved.string("push.token"), "abc");
    EXPECT_EQ(test::fileMode(defaults.path()), 0600);
}

TEST(UserDefaultsText, PositionsAndKeysOfABrokenText) {
    struct Case {
        QByteArray text;
        int offset;
        QString position;
        QStringList keys;
    };
    const std::vector<Case> cases{
        {"{\"a\": 1 \"b\": 2}", 9, "line 1, column 10", {"a", "b"}},
        {"{\n\"a\": {\"inner\": 1},\n\"é\": [\"x\", \"y\"]\n", 26, "line 3, column 5", {"a", "é"}},
        {"", 0, "line 1, column 1", {}},
        {"{\"unterminated", 99, "line 1, column 15", {}},
        {"[\"x\": 1]", 0, "line 1, column 1", {}},
        {"{\"a\\\"b\" : 1, \"a\\\"b\": 2}", 0, "line 1, column 1", {"a\"b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(UserDefaultsText::position(c.text, c.offset), c.position);
        EXPECT_EQ(UserDefaultsText::keysNamed(c.text), c.keys);
    }
}

// The wrong character itself is named, not the place where the parser gave up
// (a trailing comma was reported at the bracket after it).
TEST(UserDefaultsText, AMistakeIsPlacedAtTheWrongCharacter) {
    struct Case {
        QByteArray text;
        QString position;
    };
    const std::vector<Case> cases{
        {"{\n  \"a\": true,\n  \"b\": false,\n}\n", "line 3, column 13"},
        {"{\"a\": 1,}", "line 1, column 8"},
        {"{\"a\" 1}", "line 1, column 6"},
        {"{\"a\":yes}", "line 1, column 6"},
        {"{\"a\":1 \"b\":2}", "line 1, column 8"},
        {"{'a':1}", "line 1, column 2"},
        {"{\"a\":1}}", "line 1, column 8"},
        {"{\"a\":tru}", "line 1, column 6"},
        {"{\"a\":[1 2]}", "line 1, column 9"},
        {"{\"a\":1", "line 1, column 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QJsonParseError error{};
        (void)QJsonDocument::fromJson(c.text, &error);
        ASSERT_NE(error.error, QJsonParseError::NoError);
        EXPECT_EQ(
            UserDefaultsText::position(c.text, UserDefaultsText::mistakeOffset(c.text, error)),
            c.position);
    }
}

TEST_F(UserDefaultsTest, AnEmptyFileIsSaidToBeEmptyAndStays) {
    for (const QByteArray& text : {QByteArray(), QByteArray(" \n\t\n")}) {
        SCOPED_TRACE(text.toStdString());
        const QString path = home.file(QString("empty-%1.json").arg(text.size()));
        writeSettingsText(path, text);
        testing::internal::CaptureStderr();
        {
            UserDefaults defaults(path);
            defaults.setBool("relayEnabled", false);
        }
        const QString told = QString::fromStdString(testing::internal::GetCapturedStderr());
        EXPECT_TRUE(told.contains("the settings file " + path +
                                  " is empty (write {} into it, or "
                                  "delete it)"))
            << told.toStdString();
        EXPECT_FALSE(told.contains("line 1")) << told.toStdString();
        EXPECT_EQ(settingsText(path), text);
    }
}

// A value of the wrong type reads as absent, and the console is told once
// which key wants which type, without the value (it may be a token).
TEST_F(UserDefaultsTest, AValueOfTheWrongTypeIsToldOnceWithItsKey) {
    UserDefaults defaults;
    writeSettingsText(defaults.path(), "{\"vantle.terminalControlEnabled\": \"yes\", "
                                       "\"push.token\": 12345, \"relayEnabled\": false}");
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(defaults.boolValue("vantle.terminalControlEnabled"), std::nullopt);
        EXPECT_EQ(defaults.string("push.token"), std::nullopt);
        EXPECT_EQ(defaults.boolValue("relayEnabled"), false);
        UserDefaults another;
        (void)another.boolValue("vantle.terminalControlEnabled");
    }
    const QString told = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_EQ(told.count("\n"), 2) << told.toStdString();
    EXPECT_TRUE(told.contains("vantle-agent: the settings file " + defaults.path() +
                              ": \"vantle.terminalControlEnabled\" should be true or false, not "
                              "text in double quotes; it is ignored.\n"))
        << told.toStdString();
    EXPECT_TRUE(told.contains("\"push.token\" should be text in double quotes, not a number"))
        << told.toStdString();
    EXPECT_FALSE(told.contains("12345"));
}

namespace {
const QByteArray kTrailingComma = "{\n  \"relayEnabled\": true,\n}\n";
const QByteArray kFixed = "{\n  \"relayEnabled\": true\n}\n";
} // namespace

// On the main thread the fix is noticed by the file's change alone: the
// change that waited is in the file with no lookup, and one line says so.
TEST_F(UserDefaultsTest, WhatWaitedForABrokenFileIsSavedWhenTheFileIsFixed) {
    UserDefaults defaults;
    writeSettingsText(defaults.path(), kTrailingComma);
    testing::internal::CaptureStderr();
    defaults.setString("push.token", "abc");
    // Waiting too, but the fixed file holds them already: not named.
    defaults.setBool("relayEnabled", true);
    defaults.remove("ardenta.mode");
    ASSERT_TRUE(defaults.hasUnsavedChanges());
    // Saved by an editor: a new file renamed over the old one.
    writeSettingsText(defaults.path() + ".new", kFixed);
    ASSERT_TRUE(QFile::remove(defaults.path()));
    ASSERT_TRUE(QFile::rename(defaults.path() + ".new", defaults.path()));
    EXPECT_TRUE(test::waitUntil(
        [&] { return settingsText(defaults.path()).contains("\"push.token\": \"abc\""); }));
    const QString told = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_TRUE(told.contains("has a mistake at line 2, column 23")) << told.toStdString();
    EXPECT_EQ(told.count("vantle-agent: the settings file " + defaults.path() +
                         " reads again; the changes made meanwhile are saved in it "
                         "(push.token).\n"),
              1)
        << told.toStdString();
    EXPECT_EQ(UserDefaults().boolValue("relayEnabled"), true);
}

// A stop saves what still waits once the file reads; a file still broken
// is left as it is, and the console says what was not saved.
TEST_F(UserDefaultsTest, AStopSavesWhatWaitedOrSaysWhatIsLost) {
    for (const bool fixed : {true, false}) {
        SCOPED_TRACE(fixed ? "fixed" : "still broken");
        const QString path = home.file(QString("stop-%1.json").arg(fixed));
        writeSettingsText(path, kTrailingComma);
        testing::internal::CaptureStderr();
        {
            UserDefaults defaults(path);
            defaults.setString("push.token", "abc");
            defaults.remove("relayEnabled");
            if (fixed)
                writeSettingsText(path, kFixed);
        }
        const QString told = QString::fromStdString(testing::internal::GetCapturedStderr());
        if (fixed) {
            EXPECT_EQ(UserDefaults(path).string("push.token"), "abc");
            EXPECT_FALSE(UserDefaults(path).contains("relayEnabled"));
            EXPECT_TRUE(told.contains("reads again; the changes made meanwhile are saved in it "
                                      "(push.token, relayEnabled).\n"))
                << told.toStdString();
        } else {
            EXPECT_EQ(settingsText(path), kTrailingComma);
            EXPECT_TRUE(told.contains("vantle-agent: still cannot use the settings file " + path +
                                      "; not saved: push.token, relayEnabled\n"))
                << told.toStdString();
        }
    }
}

namespace {
// Standard error into a file of the test's while it lives, readable meanwhile:
// a line said by the event loop is waited for.
class StderrToFile {
public:
    explicit StderrToFile(const QString& path) : path_(path) {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int file = ::open(QFile::encodeName(path).constData(),
                                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(file, STDERR_FILENO);
        ::close(file);
    }
    ~StderrToFile() {
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    QString text() const {
        std::fflush(stderr);
        return QString::fromUtf8(settingsText(path_));
    }

private:
    QString path_;
    int saved_ = -1;
};
} // namespace

// Written while the agent runs, a value of the wrong type is said as soon as
// the file changes, whether or not its key is looked up, once for each key and
// value; the settings folder made after the start is followed too.
TEST_F(UserDefaultsTest, AWrongTypeWrittenWhileRunningIsSaidOncePerKeyAndValue) {
    struct Step {
        const char* text;
        const char* said; // the new line, nullptr: none
    };
    const Step steps[] = {
        {R"({"ardenta.keepDisplayAwake": 3})",
         "\"ardenta.keepDisplayAwake\" should be true or false, not a number; it is ignored.\n"},
        // The same key and value again, beside a right one: nothing new.
        {R"({"ardenta.keepDisplayAwake": 3, "relayEnabled": true})", nullptr},
        {R"({"ardenta.keepDisplayAwake": "yes", "relayEnabled": true})",
         "\"ardenta.keepDisplayAwake\" should be true or false, not text in double quotes; it "
         "is ignored.\n"},
        {R"({"relayEnabled": "no", "push.token": "abc"})",
         "\"relayEnabled\" should be true or false, not text in double quotes; it is ignored.\n"},
        // A key the agent does not read is the user's own.
        {R"({"relayEnabled": true, "mine": "anything"})", nullptr},
    };
    for (const bool folderLater : {false, true}) {
        SCOPED_TRACE(folderLater ? "the settings folder made after the start" : "folder there");
        // Made later, the settings folder and its parent come at once.
        const QString config = home.file(folderLater ? "later/parent/config" : "now/config");
        ASSERT_TRUE(QDir().mkpath(folderLater ? home.file("later") : config));
        const QString path = config + "/defaults.json";
        StderrToFile told(home.file(folderLater ? "later.err" : "now.err"));
        UserDefaults defaults(path);
        int lines = 0;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.text);
            if (folderLater && !QFileInfo::exists(config)) {
                ASSERT_TRUE(QDir().mkpath(config));
            }
            // Written as an editor does: a new file renamed over the old one.
            writeSettingsText(path + ".new", step.text);
            ASSERT_TRUE(::rename(QFile::encodeName(path + ".new").constData(),
                                 QFile::encodeName(path).constData()) == 0);
            // Read by the folder's change alone, with no lookup.
            const QString line = step.said ? "vantle-agent: the settings file " + path + ": " +
                                                 QString::fromUtf8(step.said)
                                           : QString();
            if (step.said) {
                EXPECT_TRUE(test::waitUntil([&] { return told.text().contains(line); }))
                    << told.text().toStdString();
                ++lines;
            } else {
                // Said nothing: the file is read (a lookup waits for nothing)
                // and no line more is there.
                ASSERT_TRUE(
                    test::waitUntil([&] { return defaults.boolValue("relayEnabled") == true; }));
            }
            EXPECT_EQ(told.text().count('\n'), lines) << told.text().toStdString();
        }
        EXPECT_EQ(defaults.boolValue("ardenta.keepDisplayAwake"), std::nullopt);
    }
}

// Written again and again while the agent runs, the file's lines are said once
// for each state it settles in: the same mistake rewritten, a file far too
// large touched, a valid file written in place (empty for a moment each
// time) say one line at most; fixed and broken again, the mistake is said again.
TEST_F(UserDefaultsTest, ARewrittenFileIsToldOncePerStateOnceTheWritesSettle) {
    const QString path = home.file("config/defaults.json");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    StderrToFile told(home.file("told.err"));
    // A writer that lets the agent look between its writes: the event loop
    // runs a moment after each (pacing as a writer's, not a wait).
    const auto pace = [] {
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    };
    const auto inPlace = [&](const QByteArray& text) {
        // As a shell's "printf > file": emptied, then written.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        pace();
        file.write(text);
        file.close();
        pace();
    };
    const auto saying = [&](const QString& what) { return told.text().count(what); };
    inPlace("{}");
    UserDefaults defaults(path);
    // Each round ends on a right value of the wrong type, said once the
    // last write settled: by then every earlier state was read or skipped.
    int round = 0;
    const auto settle = [&] {
        const QString mark = QStringLiteral("round %1").arg(++round);
        inPlace(
            QStringLiteral("{\"ardenta.mode\": 1, \"relayEnabled\": \"%1\"}").arg(mark).toUtf8());
        return test::waitUntil(
            [&] { return told.text().count("\"relayEnabled\" should be true or false") == round; });
    };

    for (int i = 0; i < 200; ++i)
        inPlace("{\"relayEnabled\": true,}");
    ASSERT_TRUE(test::waitUntil([&] { return saying("has a mistake") == 1; }));
    ASSERT_TRUE(settle());
    for (int i = 0; i < 200; ++i)
        inPlace("{\"relayEnabled\": true, \"mine\": " + QByteArray::number(i) + "}");
    ASSERT_TRUE(settle());
    EXPECT_LE(saying("is empty"), 1) << told.text().toStdString();
    {
        QFile large(path);
        ASSERT_TRUE(large.open(QIODevice::ReadWrite | QIODevice::Truncate));
        ASSERT_TRUE(large.resize(5 * 1024 * 1024)); // sparse: no disk taken
    }
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), nullptr, 0), 0);
        pace();
    }
    ASSERT_TRUE(test::waitUntil([&] { return saying("is larger than 4 MiB") == 1; }));
    ASSERT_TRUE(settle());
    // The same mistake as at first, now after a fix: news again.
    inPlace("{\"relayEnabled\": true,}");
    ASSERT_TRUE(test::waitUntil([&] { return saying("has a mistake") == 2; }))
        << told.text().toStdString();
    ASSERT_TRUE(settle());
    EXPECT_EQ(saying("has a mistake"), 2) << told.text().toStdString();
    EXPECT_EQ(saying("is larger than"), 1) << told.text().toStdString();
}

// What was said is remembered in bounded memory: past the most kept, the
// oldest wrong value is forgotten and said again; until then each once.
TEST_F(UserDefaultsTest, WrongValuesSaidAreRememberedInBoundedMemory) {
    const QString path = home.file("defaults.json");
    const QByteArray large(64 * 1024, 'x');
    const auto load = [&](int n) {
        writeSettingsText(path, "{\"relayEnabled\": \"" + QByteArray::number(n) + large + "\"}");
        UserDefaults defaults(path);
    };
    StderrToFile told(home.file("told.err"));
    const auto said = [&] { return told.text().count("\"relayEnabled\" should be"); };
    load(0);
    load(0);
    ASSERT_EQ(said(), 1);
    constexpr int kMany = 300; // more than are kept
    for (int n = 1; n <= kMany; ++n)
        load(n);
    ASSERT_EQ(said(), 1 + kMany);
    load(kMany);
    EXPECT_EQ(said(), 1 + kMany) << "the latest is still remembered";
    load(0);
    EXPECT_EQ(said(), 2 + kMany) << "the oldest was forgotten";
}
