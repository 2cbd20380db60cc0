// The file watcher: its stream over the watched folders, and the phone's
// decisions on file-change records in real folders.
#include "services/session_folder_watcher.h"

#include "support/coro_test.h"
#include "support/platform/recording_folder_events.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace vantle {
namespace {

using namespace vantle::test;
using Kind = FileChangeRecord::ChangeKind;
using State = FileChangeRecord::ApprovalState;

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void put(const QString& path, const QByteArray& data) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

TEST(FileSystemWatcherTest, TheStreamRestartsWhenTheWatchedFoldersChange) {
    const auto events = std::make_shared<RecordingFolderEvents>();
    SessionFolderWatcher watcher(events);
    watcher.watch("/work/a");
    EXPECT_EQ(events->started, 1);
    watcher.watch("/work/a"); // already watched: no restart
    EXPECT_EQ(events->started, 1);
    watcher.watch("/work/b");
    EXPECT_EQ(events->started, 2);
    EXPECT_EQ(events->lastFolders, (QStringList{"/work/a", "/work/b"}));
    EXPECT_EQ(events->running, 1); // the old stream was stopped

    watcher.unwatch("/work/never"); // not watched: restarts all the same
    EXPECT_EQ(events->started, 3);
    watcher.unwatch("/work/a");
    EXPECT_EQ(events->started, 4);
    EXPECT_EQ(events->lastFolders, QStringList{"/work/b"});
    watcher.unwatch("/work/b"); // the last one: no stream at all
    EXPECT_EQ(events->started, 4);
    EXPECT_EQ(events->running, 0);
    EXPECT_FALSE(watcher.isStreaming());

    events->failStart = true;
    watcher.watch("/work/c");
    EXPECT_FALSE(watcher.isStreaming());
    EXPECT_EQ(watcher.watchedPaths(), QStringList{"/work/c"});
}

TEST(FileSystemWatcherTest, FileActivityMakesNoRecordAndDecisionsFindNothing) {
    ScopedHome home;
    QDir().mkpath(home.file("project"));
    SessionFolderWatcher watcher;
    int announced = 0;
    watcher.onChangeDetected = [&](const FileChangeRecord&) { ++announced; };
    watcher.watch(home.file("project"));
    ASSERT_TRUE(watcher.isStreaming());

    put(home.file("project/main.c"), "int main;");
    QFile::remove(home.file("project/main.c"));
    put(home.file("project/kept.c"), "kept");
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    watcher.approve(QUuid::createUuid());
    watcher.reject(QUuid::createUuid());
    EXPECT_EQ(announced, 0);
    EXPECT_TRUE(watcher.pendingChanges.isEmpty());
    EXPECT_EQ(contents(home.file("project/kept.c")), "kept");
}

class FileDecisionTest : public TempHomeTest {
protected:
    void SetUp() override {
        QDir().mkpath(project());
        QDir().mkpath(outside());
        watcher.watch(project());
    }
    QString project() const { return home.file("project"); }
    QString outside() const { return home.file("outside"); }

    QUuid record(const QString& path, Kind kind, std::optional<QByteArray> snapshot) {
        FileChangeRecord change;
        change.id = QUuid::createUuid();
        change.path = path;
        change.kind = kind;
        change.snapshot = snapshot;
        change.detectedAt = QDateTime::currentDateTimeUtc();
        watcher.pendingChanges.append(change);
        if (snapshot)
            watcher.snapshots.insert(path, *snapshot);
        return change.id;
    }
    const FileChangeRecord& last() const { return watcher.pendingChanges.constLast(); }

    SessionFolderWatcher watcher{std::make_shared<RecordingFolderEvents>()};
};

TEST_F(FileDecisionTest, RejectUndoesTheChangeOnDisk) {
    const QString created = project() + "/new.txt";
    put(created, "new");
    const QUuid createdID = record(created, Kind::created, std::nullopt);
    watcher.reject(createdID);
    EXPECT_FALSE(QFile::exists(created));
    EXPECT_EQ(last().state, State::rejected);
    // A second reject finds the record again and removes the file again.
    put(created, "again");
    watcher.reject(createdID);
    EXPECT_FALSE(QFile::exists(created));

    const QString modified = project() + "/main.c";
    put(modified, "new text");
    QFile::setPermissions(modified, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    record(modified, Kind::modified, QByteArray("old text"));
    watcher.reject(last().id);
    EXPECT_EQ(contents(modified), "old text");
    EXPECT_EQ(fileMode(modified), 0700); // the file keeps its permissions
    EXPECT_FALSE(last().snapshot);
    EXPECT_FALSE(watcher.snapshots.contains(modified));
    EXPECT_EQ(QDir(project()).entryList(QDir::Files | QDir::Hidden).size(), 1); // no temporaries

    const QString deleted = project() + "/gone.txt";
    record(deleted, Kind::deleted, QByteArray("back"));
    watcher.reject(last().id);
    EXPECT_EQ(contents(deleted), "back");

    const QString untouched = project() + "/edited.txt";
    put(untouched, "edited");
    record(untouched, Kind::modified, std::nullopt);
    watcher.reject(last().id);
    EXPECT_EQ(contents(untouched), "edited");
}

TEST_F(FileDecisionTest, DecisionsNeverReachOutsideTheWatchedFolders) {
    const QString target = outside() + "/secret.txt";
    put(target, "secret");
    QFile::link(target, project() + "/link.txt");
    QFile::link(outside(), project() + "/linked-folder");

    struct Case {
        const char* intended;
        QString path;
        Kind kind;
        std::optional<QByteArray> snapshot;
    };
    const Case cases[] = {
        {"a path outside", target, Kind::created, std::nullopt},
        {"a path outside, with content", target, Kind::modified, QByteArray("overwritten")},
        {"climbing out with ..", project() + "/../outside/secret.txt", Kind::modified,
         QByteArray("overwritten")},
        {"a link to a file outside", project() + "/link.txt", Kind::modified,
         QByteArray("overwritten")},
        {"a link removed instead of a file", project() + "/link.txt", Kind::created, std::nullopt},
        {"through a linked folder", project() + "/linked-folder/secret.txt", Kind::modified,
         QByteArray("overwritten")},
        {"a relative path", QString("secret.txt"), Kind::created, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intended);
        watcher.reject(record(c.path, c.kind, c.snapshot));
        EXPECT_EQ(last().state, State::rejected);
        EXPECT_EQ(contents(target), "secret");
        EXPECT_TRUE(QFileInfo(project() + "/link.txt").isSymLink());
    }
}

TEST_F(FileDecisionTest, ApproveKeepsTheFileAndForgetsTheOldContent) {
    const QString path = project() + "/main.c";
    put(path, "new");
    const QUuid id = record(path, Kind::modified, QByteArray("old"));
    watcher.approve(id);
    EXPECT_EQ(last().state, State::approved);
    EXPECT_FALSE(last().snapshot);
    EXPECT_FALSE(watcher.snapshots.contains(path));
    EXPECT_EQ(watcher.pendingChanges.size(), 1); // the record stays
    watcher.reject(id);                          // nothing left to write back
    EXPECT_EQ(contents(path), "new");
}

TEST(FileChangeRecordTest, NamesRoundTripAndUnknownTextIsNoValue) {
    for (const Kind kind : {Kind::created, Kind::modified, Kind::deleted, Kind::renamed})
        EXPECT_EQ(FileChangeRecord::kindFromName(FileChangeRecord::kindName(kind)), kind);
    for (const State state : {State::pending, State::approved, State::rejected})
        EXPECT_EQ(FileChangeRecord::stateFromName(FileChangeRecord::stateName(state)), state);
    EXPECT_EQ(FileChangeRecord::kindName(Kind::renamed), "renamed");
    EXPECT_EQ(FileChangeRecord::kindFromName("Created"), std::nullopt);
    EXPECT_EQ(FileChangeRecord::stateFromName(""), std::nullopt);
}

} // namespace
} // namespace vantle
