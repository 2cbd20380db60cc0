#include "platform/process_open_files.h"
#include "support/coro_test.h"
#include "support/temp_home.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

using namespace vantle;

namespace {

class ProcessOpenFilesTest : public test::TempHomeTest {
protected:
    QString file(const QString& name) {
        const QString path = home.file(name);
        QFile made(path);
        made.open(QIODevice::WriteOnly);
        return QFileInfo(path).canonicalFilePath();
    }
};

// A shell that opens files as told on its input and says when it has.
TEST_F(ProcessOpenFilesTest, ARealProcessShowsWhatItHoldsOpenNow) {
    const QString first = file("first.jsonl");
    const QString second = file("second.jsonl");
    const QString removed = file("removed.jsonl");
    QProcess shell;
    shell.start("/bin/sh", {"-c",
                            "exec 3>>\"$1\" 4<\"$3\"; echo first; read x; exec 5>>\"$2\"; "
                            "echo second; read y",
                            "sh", first, second, removed});
    ASSERT_TRUE(shell.waitForStarted());
    QByteArray said;
    const auto heard = [&](const char* word) {
        return test::waitUntil([&] {
            said += shell.readAllStandardOutput();
            return said.contains(word);
        });
    };
    ASSERT_TRUE(heard("first"));
    ASSERT_TRUE(QFile::remove(removed));

    const auto before = processOpenFiles(qint32(shell.processId()));
    ASSERT_TRUE(before);
    EXPECT_TRUE(before->contains(first));
    EXPECT_FALSE(before->contains(second));
    // Its descriptor is still open, but nothing by that name is there.
    EXPECT_FALSE(before->contains(removed));

    shell.write("\n");
    ASSERT_TRUE(heard("second"));
    const auto after = processOpenFiles(qint32(shell.processId()));
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->contains(first));
    EXPECT_TRUE(after->contains(second));

    shell.write("\n");
    shell.closeWriteChannel();
    EXPECT_TRUE(shell.waitForFinished());
}

// A launcher that holds nothing itself: what its child holds is its tree's.
TEST_F(ProcessOpenFilesTest, ALaunchersChildCountsForItsTree) {
    const QString held = file("held.jsonl");
    QProcess launcher;
    launcher.start("/bin/sh", {"-c", "sh -c 'exec 3>>\"$1\"; echo started; read x' sh \"$1\"; true",
                               "sh", held});
    ASSERT_TRUE(launcher.waitForStarted());
    QByteArray said;
    ASSERT_TRUE(test::waitUntil([&] {
        said += launcher.readAllStandardOutput();
        return said.contains("started");
    }));
    const auto own = processOpenFiles(qint32(launcher.processId()));
    ASSERT_TRUE(own);
    EXPECT_FALSE(own->contains(held));
    const auto tree = processTreeOpenFiles(qint32(launcher.processId()));
    ASSERT_TRUE(tree);
    EXPECT_TRUE(tree->contains(held));
    launcher.write("\n");
    launcher.closeWriteChannel();
    EXPECT_TRUE(launcher.waitForFinished());
}

TEST(ProcessOpenFiles, NoProcessGivesNothing) {
    EXPECT_FALSE(processOpenFiles(0));
    EXPECT_FALSE(processOpenFiles(-1));
    EXPECT_FALSE(processTreeOpenFiles(0));
}

} // namespace
