#include "transcripts/open_code_database.h"

#include "discovery/process_table_views.h"
#include "support/platform/scoped_process_table.h"
#include "transcript_fixture.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace vantle;

namespace {

// An OpenCode database made the way OpenCode lays it out.
class OpenCodeFile {
public:
    explicit OpenCodeFile(const QString& path) : path_(path) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db_), SQLITE_OK);
        exec("CREATE TABLE session (id TEXT PRIMARY KEY, directory TEXT NOT NULL, "
             "time_updated INTEGER NOT NULL);"
             "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, "
             "time_created INTEGER NOT NULL, data TEXT NOT NULL);"
             "CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT NOT NULL, "
             "session_id TEXT NOT NULL, time_created INTEGER NOT NULL, data TEXT NOT NULL);");
    }
    ~OpenCodeFile() { sqlite3_close(db_); }

    void exec(const char* sql) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, &error), SQLITE_OK) << error;
        sqlite3_free(error);
    }
    void insert(const char* sql, const QStringList& values, qint64 number) {
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr), SQLITE_OK);
        int index = 1;
        for (const QString& value : values) {
            const QByteArray bytes = value.toUtf8();
            sqlite3_bind_text(statement, index++, bytes.constData(), int(bytes.size()),
                              SQLITE_TRANSIENT);
        }
        sqlite3_bind_int64(statement, index, number);
        EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
        sqlite3_finalize(statement);
    }
    void session(const QString& id, const QString& directory, qint64 updatedMs) {
        insert("INSERT INTO session (id, directory, time_updated) VALUES (?, ?, ?)",
               {id, directory}, updatedMs);
    }
    void message(const QString& session, const QString& id, const QByteArray& data,
                 qint64 created) {
        insert("INSERT INTO message (id, session_id, data, time_created) VALUES (?, ?, ?, ?)",
               {id, session, QString::fromUtf8(data)}, created);
    }
    void part(const QString& session, const QString& message, const QByteArray& data,
              qint64 created) {
        insert("INSERT INTO part (id, message_id, session_id, data, time_created) VALUES "
               "(?, ?, ?, ?, ?)",
               {message + QString::number(created), message, session, QString::fromUtf8(data)},
               created);
    }
    sqlite3* handle() const { return db_; }
    const QString& path() const { return path_; }

private:
    QString path_;
    sqlite3* db_ = nullptr;
};

// Only the processes a test names; facts by pid.
class FakeProcesses final : public ProcessTable {
public:
    struct Process {
        QString name;
        QString cwd;
        qint64 started;
    };
    QList<qint32> allPids() const override { return processes.keys(); }
    QStringList arguments(qint32) const override { return {}; }
    std::optional<QString> environmentVariable(qint32, const QString&) const override {
        return std::nullopt;
    }
    QString workingDirectory(qint32 pid) const override { return processes.value(pid).cwd; }
    std::optional<ProcessRecord> record(qint32 pid) const override {
        if (!processes.contains(pid))
            return std::nullopt;
        ProcessRecord record;
        record.pid = pid;
        record.commandName = processes.value(pid).name;
        return record;
    }
    std::optional<QDateTime> startTime(qint32 pid) const override {
        return QDateTime::fromSecsSinceEpoch(processes.value(pid).started);
    }
    QMap<qint32, Process> processes;
};

constexpr qint64 kNow = 1'772'366'400;

class OpenCodeDatabaseTest : public test::TempHomeTest {
protected:
    OpenCodeDatabaseTest() : table_(processes) {}
    QString mainPath() const { return home.file(".local/share/opencode/opencode.db"); }

    FakeProcesses processes;

private:
    ScopedProcessTable table_;
};

TEST_F(OpenCodeDatabaseTest, FirstExistingLocationWins) {
    EXPECT_EQ(OpenCodeDatabase::databasePath(), std::nullopt);
    OpenCodeFile second(home.file(".opencode/opencode.db"));
    EXPECT_EQ(OpenCodeDatabase::databasePath(), second.path());
    OpenCodeFile first(mainPath());
    EXPECT_EQ(OpenCodeDatabase::databasePath(), first.path());
}

TEST_F(OpenCodeDatabaseTest, SessionChoiceByFolderAndProcessStart) {
    OpenCodeFile db(mainPath());
    db.session("newest-elsewhere", "/other", (kNow - 1) * 1000);
    db.session("s10", "/work/proj/", (kNow - 10) * 1000);
    db.session("s100", "/work/proj", (kNow - 100) * 1000);
    db.session("slash", "/work/slash", (kNow - 100) * 1000);

    // No opencode process: the newest session of the folder, with or without slashes.
    EXPECT_EQ(OpenCodeDatabase::sessionID("/work/proj", db.path()), "s10");
    EXPECT_EQ(OpenCodeDatabase::sessionID("/work/slash/", db.path()), "slash");
    EXPECT_EQ(OpenCodeDatabase::sessionID("/work/none", db.path()), std::nullopt);
    EXPECT_EQ(OpenCodeDatabase::databasePathForCwd("/work/proj"), db.path());
    EXPECT_EQ(OpenCodeDatabase::databasePathForCwd("/work/none"), std::nullopt);

    processes.processes = {{10, {"OpenCode", "/work/proj/", kNow - 50}},
                           {11, {"opencode-helper", "/work/proj", kNow - 1}},
                           {12, {"opencode", "/elsewhere", kNow - 1}}};
    EXPECT_EQ(OpenCodeDatabase::sessionID("/work/proj", db.path()), "s10");
    processes.processes[13] = {"opencode", "/work/proj", kNow - 5};
    EXPECT_EQ(OpenCodeDatabase::sessionID("/work/proj", db.path()), std::nullopt);
}

TEST_F(OpenCodeDatabaseTest, OnlyTheEightyNewestSessionsAreSeen) {
    OpenCodeFile db(mainPath());
    db.session("old", "/work/old", 1000);
    for (int i = 0; i < 80; ++i)
        db.session(QStringLiteral("n%1").arg(i), "/work/new", (kNow + i) * 1000);
    EXPECT_EQ(OpenCodeDatabase::sessionID("/work/old", db.path()), std::nullopt);
    db.exec("DELETE FROM session WHERE id = 'n0'");
    EXPECT_EQ(OpenCodeDatabase::sessionID("/work/old", db.path()), "old");
}

TEST_F(OpenCodeDatabaseTest, TranscriptFromMessagesAndParts) {
    OpenCodeFile db(mainPath());
    db.message("s", "m0", R"({"role":"system"})", 1);
    db.message("s", "m1", R"({"role":"user"})", 2);
    db.message("s", "m2", "not json", 3);
    db.message("s", "m3", R"({"role":"assistant"})", 5);
    db.message("s", "m4", R"({"role":"user"})", 4);
    db.message("other", "x", R"({"role":"user"})", 6);
    db.part("s", "m0", R"({"type":"text","text":"system text"})", 1);
    db.part("s", "m1", R"({"type":"text","text":"   \n "})", 2);
    db.part("s", "m4", R"({"type":"text","text":"  question  "})", 3);
    db.part("s", "m3",
            R"({"type":"tool","tool":"read file","state":{"status":"error",)"
            R"("input":{"command":"","filePath":"/a.txt"},"metadata":{"output":"m"}}})",
            5);
    db.part("s", "m3", R"({"type":"reasoning","text":"thinking"})", 6);
    db.part("s", "m3",
            R"({"type":"tool","state":{"status":"completed","output":"out",)"
            R"("metadata":{"output":"m"},"input":{"url":"u"}}})",
            7);
    db.part("s", "m3", R"({"type":"tool","tool":"bash"})", 8);
    db.part("s", "m3", "[1]", 9);
    db.part("other", "x", R"({"type":"text","text":"elsewhere"})", 10);

    const QList<WireChatMessage> messages = OpenCodeDatabase::transcript("s", db.path());
    ASSERT_EQ(messages.size(), 2);
    // m1 used index 0 but had no usable part.
    EXPECT_EQ(messages[0],
              (WireChatMessage{"opencode-1", "user", {{"text", "question", {}, {}, {}, {}}}, 1}));
    EXPECT_EQ(messages[1].id, "opencode-2");
    EXPECT_EQ(messages[1].role, "assistant");
    EXPECT_EQ(messages[1].blocks,
              QList<WireChatBlock>({{"tool", {}, "Read File", "/a.txt", "m", true},
                                    {"tool", {}, "Tool", "u", "out", false},
                                    {"tool", {}, "Bash", {}, {}, false}}));
    EXPECT_TRUE(OpenCodeDatabase::transcript("s", home.file("missing.db")).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(home.file("missing.db")));
}

TEST_F(OpenCodeDatabaseTest, ModelFromTheNewestMessageNamingOne) {
    OpenCodeFile db(mainPath());
    db.session("s", "/work/proj", kNow * 1000);
    db.message("s", "a", R"({"role":"assistant","modelID":"old-model"})", 1);
    db.message("s", "b", R"({"role":"assistant","modelID":"right-model"})", 2);
    db.message("s", "c", R"({"role":"assistant","modelID":""})", 3);
    db.message("s", "d", R"({"role":"user"})", 4);
    db.message("s", "e", "broken", 5);
    EXPECT_EQ(OpenCodeDatabase::model("/work/proj"), "right-model");
    EXPECT_EQ(OpenCodeDatabase::model("/work/none"), std::nullopt);
}

TEST_F(OpenCodeDatabaseTest, ReadsOnlyAndNeverWrites) {
    OpenCodeFile db(mainPath());
    db.session("s", "/work/proj", kNow * 1000);
    const OpenCodeDatabase::Connection connection = OpenCodeDatabase::open(db.path());
    ASSERT_TRUE(connection);
    EXPECT_EQ(sqlite3_db_readonly(connection.get(), "main"), 1);
    EXPECT_NE(sqlite3_exec(connection.get(), "DELETE FROM session", nullptr, nullptr, nullptr),
              SQLITE_OK);
    // A session id full of SQL stays a value.
    EXPECT_TRUE(OpenCodeDatabase::transcript("s' OR '1'='1", db.path()).isEmpty());
    EXPECT_EQ(OpenCodeDatabase::sessionID("/work/proj", db.path()), "s");
}

TEST_F(OpenCodeDatabaseTest, ALockedDatabaseGivesUpAfterTheBusyTime) {
    OpenCodeFile db(mainPath());
    db.session("s", "/work/proj", kNow * 1000);
    db.exec("PRAGMA journal_mode=DELETE; BEGIN EXCLUSIVE; UPDATE session SET time_updated = 1;");
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(OpenCodeDatabase::sessionID("/work/proj", db.path()), std::nullopt);
    EXPECT_GE(timer.elapsed(), OpenCodeDatabase::kBusyTimeoutMs - 50);
    db.exec("ROLLBACK");
    EXPECT_EQ(OpenCodeDatabase::sessionID("/work/proj", db.path()), "s");
}

TEST(OpenCodeProcesses, RealProcessNamedOpencodeIsFound) {
    QTemporaryDir dir;
    const QString program = dir.filePath("opencode");
    ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable("sleep"), program));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner);
    const QString folder = QFileInfo(dir.path()).canonicalFilePath() + "/work";
    QDir().mkpath(folder);
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, {"30"});
    ASSERT_TRUE(process.waitForStarted());
    const SubtreeProcessTable table(ProcessTable::current(), {qint32(process.processId())});
    const auto start = OpenCodeDatabase::newestOpenCodeStart(folder, table);
    ASSERT_TRUE(start);
    EXPECT_NEAR(*start, double(QDateTime::currentSecsSinceEpoch()), 5);
    EXPECT_EQ(OpenCodeDatabase::processCwdTrimmed(qint32(process.processId()), table), folder);
    EXPECT_EQ(OpenCodeDatabase::newestOpenCodeStart(folder + "/x", table), std::nullopt);
    process.kill();
    process.waitForFinished();
}

} // namespace
