// The installers on a full disk: the user's files keep their old bytes and
// modes, nothing is left beside them, and the report names the failure.
#include "services/claude_hooks.h"
#include "services/hook_script_installer.h"
#include "services/shell_integration.h"
#include "services_fixture.h"
#include "support/full_filesystem.h"

#include <gtest/gtest.h>

#include <functional>

namespace vantle::test {
namespace {

class FullDiskTest : public TempHomeTest {};

TEST_F(FullDiskTest, InstallersKeepTheUsersFilesAndReportTheFailure) {
    const QString root = home.path();
    auto userFiles = [root] {
        writeAll(root + "/.bashrc", "export PATH=$HOME/bin:$PATH\n", 0600);
        writeAll(root + "/.zshrc", "alias ll='ls -l'\n");
        writeAll(root + "/.claude/settings.json",
                 R"({"env":{"EDITOR":"vi"}})"
                 "\n",
                 0600);
        return true;
    };
    struct Case {
        const char* name;
        std::function<bool()> before; // with room on the disk; false when it failed
        std::function<InstallReport()> write;
    };
    const Case cases[] = {
        {"shell blocks added", userFiles, [root] { return ShellIntegration::install(root); }},
        {"shell blocks removed",
         [&] { return userFiles() && ShellIntegration::install(root).ok(); },
         [root] { return ShellIntegration::uninstall(root); }},
        {"hook script replaced",
         [root] {
             const QString bin = root + "/.vantle/bin";
             return HookScriptInstaller::installIfNeeded(bin, QString("/opt/old/python3")).ok();
         },
         [root] {
             return HookScriptInstaller::installIfNeeded(root + "/.vantle/bin",
                                                         QString("/usr/bin/python3"));
         }},
        {"Claude Code hooks added", userFiles, [root] { return ClaudeHooks::install(root); }},
        {"Claude Code hooks removed",
         [&] { return userFiles() && ClaudeHooks::install(root).ok(); },
         [root] { return ClaudeHooks::uninstall(root); }},
    };
    for (const Fullness fullness : {Fullness::noSpace, Fullness::noInodes}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (fullness == Fullness::noSpace ? ", no space" : ", no inodes"));
            const auto run = runOnSmallFilesystem(root, [&](FilesystemFiller& filler) {
                if (!c.before())
                    return std::string("could not write the old files\n");
                const FileTree before = snapshotFiles(root);
                if (!filler.fill(fullness))
                    return std::string("could not set the disk up\n");
                const InstallReport report = c.write();
                std::string failures = treeDifferences(before, snapshotFiles(root));
                if (report.ok())
                    failures += "the installer reported success\n";
                return failures;
            });
            if (!run.ran)
                GTEST_SKIP() << run.skipped;
            EXPECT_EQ(run.failures, "");
        }
    }
}

} // namespace
} // namespace vantle::test
