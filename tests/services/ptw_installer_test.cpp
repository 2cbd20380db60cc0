#include "services/ptw_installer.h"
#include "services/user_files.h"
#include "services_fixture.h"
#include "support/coro_test.h"
#include "support/pty_harness.h"

#include <gtest/gtest.h>

namespace vantle::test {
namespace {

class PtwInstallerTest : public TempHomeTest {
protected:
    QString bin() const { return home.file(".vantle/bin"); }
    QString ptw() const { return home.file(".vantle/bin/ptw"); }
    QString hashFile() const { return home.file(".vantle/bin/.ptw.hash"); }

    InstallReport install(QStringList bundle, QString compiler = QStringLiteral("/usr/bin/cc")) {
        PtwInstaller::Options options;
        options.binFolder = bin();
        options.bundleLocations = std::move(bundle);
        options.compiler = std::move(compiler);
        return runTask(PtwInstaller::installIfNeeded(options))
            .value_or(InstallReport{{"hung"}, {}, {}});
    }

    // The installed ptw, run under a real terminal, runs a program.
    void expectWorkingPtw() {
        PtyHarness pty;
        PtySpawnOptions options{.program = ptw().toStdString(),
                                .args = {"/bin/echo", "wrapped-ok"},
                                .setEnv = {{"HOME", home.path().toStdString()}},
                                .unsetEnv = {},
                                .cwd = {}};
        ASSERT_TRUE(pty.spawn(options)) << pty.error();
        EXPECT_TRUE(pty.waitForText("wrapped-ok")) << pty.output();
        EXPECT_EQ(pty.waitExit(), 0);
    }
};

TEST_F(PtwInstallerTest, CopiesTheBuiltPtwOnceAndAgainWhenItNoLongerMatches) {
    const QByteArray built = readAll(PTW_PATH);
    ASSERT_FALSE(built.isEmpty());
    const QStringList bundle{home.file("missing/ptw"), PTW_PATH};
    ASSERT_TRUE(install(bundle).ok());
    EXPECT_EQ(readAll(ptw()), built);
    EXPECT_EQ(fileMode(ptw()), 0755);
    const QString tag = "bundle:" + sha256Hex(built);
    EXPECT_EQ(QString::fromUtf8(readAll(hashFile())), tag + " ptw:" + sha256Hex(built));
    EXPECT_FALSE(QFileInfo::exists(home.file(".vantle/bin/ptw.c")));
    expectWorkingPtw();

    const ino_t installed = inodeOf(ptw());
    ASSERT_TRUE(install(bundle).ok());
    EXPECT_EQ(inodeOf(ptw()), installed);

    // A program changed behind our back, a deleted one, or a hash file with
    // a line break: installed again.
    writeAll(ptw(), "#!/bin/sh\n", 0755);
    ASSERT_TRUE(install(bundle).ok());
    EXPECT_EQ(readAll(ptw()), built);
    QFile::remove(ptw());
    ASSERT_TRUE(install(bundle).ok());
    EXPECT_EQ(readAll(ptw()), built);
    writeAll(hashFile(), readAll(hashFile()) + "\n");
    ASSERT_TRUE(install(bundle).ok());
    EXPECT_EQ(readAll(hashFile()), (tag + " ptw:" + sha256Hex(built)).toUtf8());
    // Nothing of a private build folder is left behind.
    EXPECT_EQ(QDir(bin()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{".ptw.hash", "ptw"}));
}

TEST_F(PtwInstallerTest, WithoutTheBuiltPtwTheCarriedSourceIsCompiled) {
    ASSERT_TRUE(install({home.file("missing/ptw")}).ok());
    EXPECT_EQ(readAll(home.file(".vantle/bin/ptw.c")), PtwInstaller::carriedSource());
    EXPECT_EQ(fileMode(ptw()), 0755);
    const QString hash = QString::fromUtf8(readAll(hashFile()));
    EXPECT_TRUE(hash.startsWith("src:" + PtwInstaller::sourceHash() + " ptw:"))
        << hash.toStdString();
    EXPECT_EQ(hash.size(), 68 + 5 + 64);
    expectWorkingPtw();
}

TEST_F(PtwInstallerTest, AFailedBuildKeepsTheOldProgramAndIsTriedAgain) {
    writeAll(ptw(), "old program", 0755);
    const InstallReport report = install({}, QStringLiteral("/bin/false"));
    EXPECT_FALSE(report.ok());
    EXPECT_EQ(readAll(ptw()), "old program");
    EXPECT_FALSE(QFileInfo::exists(hashFile()));
    EXPECT_TRUE(QFileInfo::exists(home.file(".vantle/bin/ptw.c")));
    // A compiler that claims success but leaves no program.
    writeAll(home.file("fake-cc"), "#!/bin/sh\nexit 0\n", 0755);
    EXPECT_FALSE(install({}, home.file("fake-cc")).ok());
    EXPECT_EQ(readAll(ptw()), "old program");

    ASSERT_TRUE(install({}).ok());
    expectWorkingPtw();
}

// A bin folder that cannot be made: the line says what is wrong where, and
// what to do, read after "terminal control is not fully set up: ".
TEST_F(PtwInstallerTest, AFolderThatCannotBeMadeIsSaidWithWhatToDo) {
    writeAll(home.file("plain"), "a file", 0644);
    PtwInstaller::Options options;
    options.binFolder = home.file("plain/bin");
    options.bundleLocations = {};
    options.compiler = QStringLiteral("/usr/bin/cc");
    const InstallReport report =
        runTask(PtwInstaller::installIfNeeded(options)).value_or(InstallReport{{"hung"}, {}, {}});
    ASSERT_EQ(report.problems.size(), 1);
    const QString said = report.problems.first();
    EXPECT_TRUE(said.startsWith("ptw is not installed: no private folder to build it in could be "
                                "made in " +
                                options.binFolder + " ("))
        << said.toStdString();
    EXPECT_TRUE(said.endsWith("); make that folder writable for you and start the agent again"))
        << said.toStdString();
}

} // namespace
} // namespace vantle::test
