#include "discovery/ptw_manifests.h"
#include "discovery/process_snapshot.h"
#include "discovery/json_files.h"
#include "appinfo/app_paths.h"
#include "pty_process.h"
#include "scan_fixture.h"
#include "support/coro_test.h"
#include "support/planted_files.h"
#include "support/pty_harness.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <QScopeGuard>

#include <csignal>
#include <optional>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vantle;

namespace {

class PtwManifestTest : public test::ScanFixture {
protected:
    QString sessions() { return folder(".vantle/sessions"); }

    void writeFile(const QString& path, const QByteArray& content) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // A manifest with the given "pid" member text (empty: no member) and a
    // live socket <id>.sock beside it.
    void manifestWithPid(const QString& id, const QString& tty, const QString& pid) {
        const QString socket = sessions() + "/" + id + ".sock";
        sockets_.push_back(test::listenAt(socket));
        QString json =
            QStringLiteral(R"({"id":"%1","pty_tty":"%2","socket_path":"%3")").arg(id, tty, socket);
        if (!pid.isEmpty())
            json += ",\"pid\":" + pid;
        writeFile(sessions() + "/" + id + ".json", (json + "}").toUtf8());
    }

    bool exists(const QString& path) {
        return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
    }
};

} // namespace

TEST_F(PtwManifestTest, DeletesManifestsWhoseProcessIsGoneWithTheirSocket) {
    const QString gone = QString::number(test::pidOfEndedProcess());
    const QStringList stalePids{"0", "-3", "", "\"42\"", "1.5", "99999999999", gone};
    for (qsizetype i = 0; i < stalePids.size(); ++i)
        manifestWithPid(QString("stale-%1").arg(i), QString("/dev/pts/%1").arg(100 + i),
                        stalePids[i]);
    manifestWithPid("alive", "/dev/pts/7", QString::number(::getpid()));

    const auto map = ProcessScanner::readPtwManifests();
    EXPECT_EQ(map, (QMap<QString, QString>{{"/dev/pts/7", sessions() + "/alive.sock"}}));
    for (qsizetype i = 0; i < stalePids.size(); ++i) {
        SCOPED_TRACE(stalePids[i].toStdString());
        EXPECT_FALSE(exists(sessions() + QString("/stale-%1.json").arg(i)));
        EXPECT_FALSE(exists(sessions() + QString("/stale-%1.sock").arg(i)));
    }
    EXPECT_TRUE(exists(sessions() + "/alive.json"));
    EXPECT_TRUE(exists(sessions() + "/alive.sock"));
}

TEST_F(PtwManifestTest, LeavesManifestsItCannotUseInPlace) {
    const QString me = QString::number(::getpid());
    const QString dir = sessions();
    // No device, no socket path, or not even an object: never deleted, whatever the pid.
    writeFile(dir + "/no-tty.json",
              R"({"socket_path":")" + dir.toUtf8() + R"(/no-tty.sock","pid":0})");
    writeFile(dir + "/no-socket.json", R"({"pty_tty":"/dev/pts/4","pid":0})");
    writeFile(dir + "/list.json", "[1,2]");
    writeFile(dir + "/empty.json", "{}");
    writeFile(dir + "/broken.json", "{\"pty_tty\":");
    // Upper-case extension: not a manifest at all.
    writeFile(dir + "/upper.JSON", R"({"pty_tty":"/dev/pts/5","socket_path":")" + dir.toUtf8() +
                                       R"(/upper.sock","pid":0})");
    // Alive, but its socket is missing: kept, not hosted.
    writeFile(dir + "/nosock.json", R"({"pty_tty":"/dev/pts/6","socket_path":")" + dir.toUtf8() +
                                        R"(/nosock.sock","pid":)" + me.toUtf8() + "}");

    EXPECT_TRUE(ProcessScanner::readPtwManifests().isEmpty());
    for (const char* name : {"no-tty.json", "no-socket.json", "list.json", "empty.json",
                             "broken.json", "upper.JSON", "nosock.json"})
        EXPECT_TRUE(exists(dir + "/" + name)) << name;
}

TEST_F(PtwManifestTest, AStaleManifestCannotDeleteAnyOtherFile) {
    const QString dir = sessions();
    const QString precious = home.file("precious.txt");
    writeFile(precious, "keep me");
    writeFile(dir + "/other.json", "{}");
    const QString outsideSocket = home.file("elsewhere.sock");
    sockets_.push_back(test::listenAt(outsideSocket));

    auto stale = [&](const QString& id, const QString& socketPath) {
        writeFile(dir + "/" + id + ".json",
                  QStringLiteral(R"({"pty_tty":"/dev/pts/9","socket_path":"%1","pid":0})")
                      .arg(socketPath)
                      .toUtf8());
    };
    // Outside the folder: the manifest is skipped entirely.
    stale("outside", precious);
    stale("dotdot", dir + "/../../precious.txt");
    // Inside, but naming another file: only the manifest goes.
    stale("sibling", dir + "/other.json");
    // Its own socket name, but a plain file there, or a link to a socket elsewhere.
    stale("plain", dir + "/plain.sock");
    writeFile(dir + "/plain.sock", "not a socket");
    stale("linked", dir + "/linked.sock");
    ASSERT_TRUE(QFile::link(outsideSocket, dir + "/linked.sock"));

    EXPECT_TRUE(ProcessScanner::readPtwManifests().isEmpty());
    EXPECT_TRUE(exists(dir + "/outside.json"));
    EXPECT_TRUE(exists(dir + "/dotdot.json"));
    EXPECT_FALSE(exists(dir + "/sibling.json"));
    EXPECT_FALSE(exists(dir + "/plain.json"));
    EXPECT_FALSE(exists(dir + "/linked.json"));
    for (const QString& kept :
         {precious, dir + "/other.json", dir + "/plain.sock", dir + "/linked.sock", outsideSocket})
        EXPECT_TRUE(exists(kept)) << kept.toStdString();
}

TEST_F(PtwManifestTest, ReadsTheOlderFolderTooAndLaterManifestsWinADevice) {
    const QString legacy = folder(".brannoc/sessions");
    writeManifest("old-1", "/dev/pts/3", ::getpid(), legacy);
    writeManifest("a", "/dev/pts/8", ::getpid());
    writeManifest("b", "/dev/pts/8", ::getpid());

    // The folder's own listing order decides which of a and b is later.
    const QStringList listed = QDir(sessions()).entryList({"*.json"}, QDir::Files, QDir::Unsorted);
    const QString later = listed.indexOf("a.json") > listed.indexOf("b.json") ? "a" : "b";
    const auto map = ProcessScanner::readPtwManifests();
    EXPECT_EQ(map.value("/dev/pts/3"), legacy + "/old-1.sock");
    EXPECT_EQ(map.value("/dev/pts/8"), sessions() + "/" + later + ".sock");
    EXPECT_EQ(map.size(), 2);
}

// The wrapper may name the sessions folder through a linked home; its socket
// is still inside the folder.
TEST_F(PtwManifestTest, ASocketNamedThroughALinkedHomeCounts) {
    const QString linkedHome = home.file("linked-home");
    ASSERT_TRUE(QFile::link(QDir(home.path()).canonicalPath(), linkedHome));
    const QString socket = linkedHome + "/.vantle/sessions/s.sock";
    sockets_.push_back(test::listenAt(sessions() + "/s.sock"));
    writeFile(sessions() + "/s.json",
              QStringLiteral(R"({"pty_tty":"/dev/pts/11","socket_path":"%1","pid":%2})")
                  .arg(socket)
                  .arg(::getpid())
                  .toUtf8());
    EXPECT_EQ(ProcessScanner::readPtwManifests(),
              (QMap<QString, QString>{{"/dev/pts/11", socket}}));
}

// A real wrapper killed outright cannot clean up: the next read removes its
// manifest and socket once its command has gone, and nothing else beside them.
// A live session names the same device, as one that the device was handed to
// next does: the device is then that session's alone.
TEST_F(PtwManifestTest, AKilledWrapperIsCleanedUpAndNothingElseGoes) {
    const QString dir = sessions();
    writeFile(dir + "/notes.txt", "keep me");
    writeFile(dir + "/other.json", "{}");
    sockets_.push_back(test::listenAt(dir + "/other.sock"));
    const QStringList unrelated{"notes.txt", "other.json", "other.sock"};

    // The wrapper's command, orphaned by its death, comes to this process and
    // is not collected before the check: a zombie, as under an init that is
    // slow to reap.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const auto stopReaping = qScopeGuard([] { ::prctl(PR_SET_CHILD_SUBREAPER, 0); });
    test::PtyHarness term;
    test::PtySpawnOptions options;
    options.program = PTW_PATH;
    options.args = {"/bin/sh", "-c", "echo ready; exec sleep 300"};
    ASSERT_TRUE(term.spawn(options)) << term.error();
    ASSERT_TRUE(term.waitForText("ready")) << term.output();
    QStringList own = QDir(dir).entryList(QDir::Files | QDir::System);
    for (const QString& name : unrelated)
        own.removeAll(name);
    own.sort();
    ASSERT_EQ(own.size(), 2) << own.join(' ').toStdString();
    ASSERT_TRUE(own[0].endsWith(".json") && own[1].endsWith(".sock"));
    QFile manifestFile(dir + "/" + own[0]);
    ASSERT_TRUE(manifestFile.open(QIODevice::ReadOnly));
    const QJsonObject manifest = QJsonDocument::fromJson(manifestFile.readAll()).object();
    const QString tty = manifest.value("pty_tty").toString();
    const pid_t command = manifest.value("pid").toInt();
    ASSERT_GT(command, 0);
    ASSERT_EQ(ProcessScanner::readPtwManifests().value(tty),
              manifest.value("socket_path").toString());
    manifestWithPid("alive", tty, QString::number(::getpid()));
    const QString aliveSocket = dir + "/alive.sock";

    ASSERT_TRUE(term.signal(SIGKILL));
    ASSERT_TRUE(term.waitExit());
    // Its command is hung up by the wrapper's end; from then on the files go.
    ASSERT_TRUE(test::waitUntil([&] {
        return ProcessScanner::readPtwManifests() == QMap<QString, QString>{{tty, aliveSocket}} &&
               !exists(dir + "/" + own[0]) && !exists(dir + "/" + own[1]);
    })) << "the killed wrapper's files stayed";
    EXPECT_EQ(::waitpid(command, nullptr, 0), command);
    for (const QString& name : unrelated + QStringList{"alive.json", "alive.sock"})
        EXPECT_TRUE(exists(dir + "/" + name)) << name.toStdString();
}

// A sessions folder another user may write in is ignored whole; in the
// user's own folder, a manifest that is a link or another user's file is
// skipped: neither can name the user's terminal.
TEST_F(PtwManifestTest, ManifestsAnotherUserCouldHavePlacedAreIgnored) {
    struct Case {
        const char* name;
        int folderMode;
        std::optional<test::Planted> manifest; // absent: the user's own file
        bool used;
    };
    const Case cases[] = {
        {"own folder, own manifest", 0700, std::nullopt, true},
        {"folder writable by others", 0777, std::nullopt, false},
        {"folder writable by its group", 0770, std::nullopt, false},
        {"own folder, a link to another user's manifest", 0700, test::Planted::foreignLink, false},
        {"own folder, another user's manifest", 0700, test::Planted::foreignFile, false},
    };
    const QString legacy = folder(".brannoc/sessions");
    for (const Case& c : cases) {
        if (c.manifest && !test::canPlant(*c.manifest))
            continue; // another user's file needs root
        SCOPED_TRACE(c.name);
        writeManifest("theirs", "/dev/pts/3", ::getpid(), legacy);
        const QString path = legacy + "/theirs.json";
        std::optional<test::PlantedFile> planted;
        if (c.manifest) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray text = file.readAll();
            planted.emplace(*c.manifest, path, text);
            ASSERT_TRUE(planted->ok());
        }
        ASSERT_EQ(::chmod(QFile::encodeName(legacy).constData(), mode_t(c.folderMode)), 0);
        const auto map = ProcessScanner::readPtwManifests();
        EXPECT_EQ(map.contains("/dev/pts/3"), c.used);
        planted.reset();
        QFile::remove(path);
        QFile::remove(legacy + "/theirs.sock");
    }
}

// A pass lists the sessions folder once for all its scans; the next pass
// sees what came and went since.
TEST_F(PtwManifestTest, APassReadsTheManifestsOnceAndTheNextPassAfresh) {
    const QString me = QString::number(::getpid());
    manifestWithPid("first", "/dev/pts/7", me);
    const QMap<QString, QString> first{{"/dev/pts/7", sessions() + "/first.sock"}};

    const ProcessSnapshot pass(ProcessTable::current());
    EXPECT_EQ(ProcessScanner::readPtwManifests(pass), first);
    manifestWithPid("second", "/dev/pts/8", me);
    EXPECT_EQ(ProcessScanner::readPtwManifests(pass), first);

    const ProcessSnapshot next(ProcessTable::current());
    QMap<QString, QString> both = first;
    both.insert("/dev/pts/8", sessions() + "/second.sock");
    EXPECT_EQ(ProcessScanner::readPtwManifests(next), both);
    QFile::remove(sessions() + "/first.json");
    const ProcessSnapshot after(ProcessTable::current());
    both.remove("/dev/pts/7");
    EXPECT_EQ(ProcessScanner::readPtwManifests(after), both);
    // Outside a pass every call reads the folder.
    EXPECT_EQ(ProcessScanner::readPtwManifests(), both);
}

// Every scan keeps what it read of each manifest until the file changes: what
// it keeps is the manifest, not a read buffer of the size limit.
TEST_F(PtwManifestTest, ManifestsKeptBetweenScansHoldOnlyTheirOwnBytes) {
    for (int i = 0; i < 20; ++i)
        manifestWithPid(QStringLiteral("s%1").arg(i), QStringLiteral("/dev/pts/%1").arg(i),
                        QString::number(1000 + i));
    // The first read fills the memo; the second comes from it.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        const auto files = readJsonFiles(sessions());
        ASSERT_TRUE(files.has_value());
        ASSERT_EQ(files->size(), 20);
        for (const auto& [name, data] : *files) {
            EXPECT_TRUE(data.startsWith("{\"id\":")) << name.toStdString();
            EXPECT_LE(data.capacity(), data.size() + 64) << name.toStdString();
        }
    }
}
