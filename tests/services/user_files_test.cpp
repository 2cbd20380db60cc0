// The user's start-up files and settings as switching terminal control on and
// off leaves them: a file the user could not write stays as it is, and a
// hard-linked one keeps its links.
#include "services/claude_hooks.h"
#include "services/shell_integration.h"
#include "services/user_files.h"
#include "services_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace vantle::test {
namespace {

namespace SI = ShellIntegration;

constexpr uid_t kOtherUser = 65534; // nobody
const char* const kPreparedHome = "VANTLE_TEST_PREPARED_HOME";

struct Identity {
    ino_t inode = 0;
    uid_t owner = 0;
    mode_t mode = 0;
    nlink_t links = 0;
    bool operator==(const Identity&) const = default;
};

Identity identityOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {info.st_ino, info.st_uid, info.st_mode & 07777, info.st_nlink};
}

// Switches on and off in `home`, where each of `files` is one the user cannot
// write: each keeps its bytes and identity, and each is named in the report.
void expectLeftAlone(const QString& home, const QStringList& files) {
    QMap<QString, QPair<QByteArray, Identity>> before;
    for (const QString& file : files)
        before[file] = {readAll(home + "/" + file), identityOf(home + "/" + file)};
    InstallReport on = SI::install(home);
    on.merge(ClaudeHooks::install(home));
    InstallReport off = SI::uninstall(home);
    off.merge(ClaudeHooks::uninstall(home));
    for (const QString& file : files) {
        const QString line = "Could not update ~/" + file + ": it is not writable by you";
        EXPECT_TRUE(on.problems.contains(line)) << on.problems.join("\n").toStdString();
        EXPECT_EQ(readAll(home + "/" + file), before[file].first) << file.toStdString();
        EXPECT_EQ(identityOf(home + "/" + file), before[file].second) << file.toStdString();
    }
}

void writeSettings(const QString& path, int mode) {
    writeAll(path, "{\"model\": \"opus\"}\n", mode);
}

TEST(KeptFiles, FilesTheUserCannotWriteAreLeftAloneWithTheMessage) {
    ScopedHome home;
    writeAll(home.file(".zshrc"), "export A=1\n", 0444);
    writeSettings(home.file(".claude/settings.json"), 0444);
    QStringList files{".zshrc", ".claude/settings.json"};
    if (::geteuid() == 0) {
        // Root writes anything; a file of another user's is still not root's.
        writeAll(home.file(".bashrc"), "export B=2\n", 0644);
        ASSERT_EQ(
            ::chown(QFile::encodeName(home.file(".bashrc")).constData(), kOtherUser, kOtherUser),
            0);
        files.append(".bashrc");
    }
    expectLeftAlone(home.path(), files);
}

// A root-owned ~/.bashrc in the home of a user who is not root.
TEST(KeptFiles, RootOwnedFilesInAUsersHomeAreLeftAlone) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a user's home a root-owned file";
    if (!QFileInfo("/usr/bin/setpriv").isExecutable())
        GTEST_SKIP() << "needs setpriv to run as another user";
    ScopedHome home;
    writeAll(home.file(".bashrc"), "export B=2\n", 0644); // root's own
    writeAll(home.file(".zshrc"), "export A=1\n", 0444);
    writeSettings(home.file(".claude/settings.json"), 0644);
    for (const char* path : {"", ".zshrc", ".claude", ".claude/settings.json"})
        ASSERT_EQ(::chown(QFile::encodeName(home.file(path)).constData(), kOtherUser, kOtherUser),
                  0);
    ::chown(QFile::encodeName(home.file(".claude/settings.json")).constData(), 0, 0);
    const auto output =
        runAsNobody("KeptFiles.AsTheUserOfAPreparedHome", {{kPreparedHome, home.path()}});
    ASSERT_TRUE(output);
    EXPECT_TRUE(output->contains("[  PASSED  ] 1 test")) << output->toStdString();
}

TEST(KeptFiles, AsTheUserOfAPreparedHome) {
    const QString prepared = qEnvironmentVariable(kPreparedHome);
    if (prepared.isEmpty())
        GTEST_SKIP() << "run by RootOwnedFilesInAUsersHomeAreLeftAlone as another user";
    if (::geteuid() == 0)
        GTEST_SKIP() << "needs a user who is not root";
    expectLeftAlone(prepared, {".bashrc", ".zshrc", ".claude/settings.json"});
}

TEST(KeptFiles, AHardLinkedFileKeepsItsLinksThroughOnAndOff) {
    ScopedHome home;
    const QByteArray original = "# dotfiles\nexport A=1";
    writeAll(home.file("dotfiles/bashrc"), original, 0640);
    ASSERT_EQ(::link(QFile::encodeName(home.file("dotfiles/bashrc")).constData(),
                     QFile::encodeName(home.file(".bashrc")).constData()),
              0);
    writeSettings(home.file("dotfiles/settings.json"), 0600);
    QDir(home.path()).mkpath(".claude");
    ASSERT_EQ(::link(QFile::encodeName(home.file("dotfiles/settings.json")).constData(),
                     QFile::encodeName(home.file(".claude/settings.json")).constData()),
              0);
    const Identity rc = identityOf(home.file(".bashrc"));
    const Identity settings = identityOf(home.file(".claude/settings.json"));
    ASSERT_EQ(rc.links, 2u);

    EXPECT_TRUE(SI::install(home.path()).ok());
    EXPECT_TRUE(ClaudeHooks::install(home.path()).ok());
    EXPECT_EQ(identityOf(home.file(".bashrc")), rc);
    EXPECT_EQ(identityOf(home.file(".claude/settings.json")), settings);
    EXPECT_TRUE(readAll(home.file("dotfiles/bashrc")).contains(SI::startMarker));
    EXPECT_TRUE(readAll(home.file("dotfiles/settings.json")).contains("vantle-event"));

    EXPECT_TRUE(SI::uninstall(home.path()).ok());
    EXPECT_TRUE(ClaudeHooks::uninstall(home.path()).ok());
    EXPECT_EQ(readAll(home.file("dotfiles/bashrc")), original);
    EXPECT_EQ(identityOf(home.file(".bashrc")), rc);
    EXPECT_EQ(identityOf(home.file(".claude/settings.json")), settings);
    EXPECT_FALSE(readAll(home.file("dotfiles/settings.json")).contains("vantle-event"));
    // No copy of the old content is left once a write is done.
    EXPECT_FALSE(QFileInfo::exists(inPlaceBackupPath(home.file(".bashrc"))));
}

// What a crash in the middle of an in-place write leaves: the old content
// beside the file. The file is then not touched until the user decides.
TEST(KeptFiles, AnInterruptedInPlaceWriteLeavesTheFileAloneUntilTheUserDecides) {
    ScopedHome home;
    writeAll(home.file("dotfiles/bashrc"), "export A=1\n", 0644);
    ASSERT_EQ(::link(QFile::encodeName(home.file("dotfiles/bashrc")).constData(),
                     QFile::encodeName(home.file(".bashrc")).constData()),
              0);
    writeAll(inPlaceBackupPath(home.file(".bashrc")), "export A=0\n", 0600);
    const InstallReport report = SI::install(home.path());
    ASSERT_EQ(report.problems.size(), 1);
    EXPECT_TRUE(report.problems[0].startsWith("Could not update ~/.bashrc: an earlier update was "
                                              "cut short"))
        << report.problems[0].toStdString();
    EXPECT_TRUE(report.problems[0].contains(".bashrc.vantle-backup"));
    EXPECT_EQ(readAll(home.file(".bashrc")), "export A=1\n");

    QFile::remove(inPlaceBackupPath(home.file(".bashrc")));
    EXPECT_TRUE(SI::install(home.path()).ok());
    EXPECT_TRUE(readAll(home.file("dotfiles/bashrc")).contains(SI::startMarker));
}

} // namespace
} // namespace vantle::test
