#include "platform/bounded_file.h"

#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace vantle;
using Status = BoundedRead::Status;

namespace {

class BoundedFileTest : public test::TempHomeTest {
protected:
    QString write(const QString& relative, const QByteArray& data) {
        const QString path = home.file(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
        return path;
    }
};

TEST_F(BoundedFileTest, WholeFileHeadAndTailWindows) {
    const QString path = write("f.txt", "0123456789");

    BoundedRead whole = readBoundedFile(path, 10);
    EXPECT_EQ(whole.status, Status::ok);
    EXPECT_EQ(whole.bytes, "0123456789");
    EXPECT_EQ(whole.fileSize, 10);

    EXPECT_EQ(readBoundedFile(path, 9).status, Status::tooLarge);
    EXPECT_TRUE(readBoundedFile(path, 9).bytes.isEmpty());

    BoundedRead head = readBoundedFileHead(path, 4);
    EXPECT_EQ(head.bytes, "0123");
    EXPECT_EQ(head.offset, 0);

    BoundedRead tail = readBoundedFileTail(path, 4);
    EXPECT_EQ(tail.status, Status::ok);
    EXPECT_EQ(tail.bytes, "6789");
    EXPECT_EQ(tail.offset, 6);
    EXPECT_EQ(tail.fileSize, 10);

    EXPECT_EQ(readBoundedFileTail(path, 100).bytes, "0123456789");
    EXPECT_EQ(readBoundedFileTail(path, 0).bytes, "");
    EXPECT_EQ(readBoundedFileTail(path, 0).status, Status::ok);
}

TEST_F(BoundedFileTest, MissingFolderFifoAndUnreadableAreToldApart) {
    EXPECT_EQ(readBoundedFile(home.file("absent"), 100).status, Status::missing);
    EXPECT_EQ(readBoundedFile(home.file("absent/deeper"), 100).status, Status::missing);
    EXPECT_EQ(readBoundedFile(QString(), 100).status, Status::missing);

    QDir().mkpath(home.file("folder"));
    EXPECT_EQ(readBoundedFile(home.file("folder"), 100).status, Status::notRegularFile);
    EXPECT_EQ(readBoundedFileTail(home.file("folder"), 100).status, Status::notRegularFile);

    // A FIFO without a writer would block a plain open for ever.
    const QString fifo = home.file("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(readBoundedFile(fifo, 100).status, Status::notRegularFile);
    EXPECT_EQ(readBoundedFileHead(fifo, 100).status, Status::notRegularFile);
    EXPECT_EQ(readBoundedFileInFolder(home.path(), "pipe", 100).status, Status::notRegularFile);

    if (::geteuid() != 0) {
        const QString locked = write("locked", "secret");
        ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);
        EXPECT_EQ(readBoundedFile(locked, 100).status, Status::unreadable);
    }
}

TEST_F(BoundedFileTest, InFolderReadNeverFollowsALinkOut) {
    const QString outside = write("outside/secret.txt", "outside");
    const QString repo = home.file("repo");
    write("repo/.aider.chat.history.md", "history");
    write("repo/.claude/commands/go.md", "go");
    QDir().mkpath(repo + "/sub");

    BoundedRead inside = readBoundedFileInFolder(repo, ".aider.chat.history.md", 100);
    EXPECT_EQ(inside.status, Status::ok);
    EXPECT_EQ(inside.bytes, "history");
    EXPECT_EQ(readBoundedFileInFolder(repo, ".claude/commands/go.md", 100).bytes, "go");
    EXPECT_EQ(readBoundedFileInFolder(repo, ".aider.chat.history.md", 3).status, Status::tooLarge);
    EXPECT_EQ(readBoundedFileInFolder(repo, "absent.md", 100).status, Status::missing);
    EXPECT_EQ(readBoundedFileInFolder(repo, "sub", 100).status, Status::notRegularFile);

    // A link as the file itself, and a link as a folder on the way.
    ASSERT_TRUE(QFile::link(outside, repo + "/link.md"));
    ASSERT_TRUE(QFile::link(home.file("outside"), repo + "/linkdir"));
    const struct {
        const char* name;
        Status expected;
    } cases[] = {
        {"link.md", Status::notRegularFile},
        {"linkdir/secret.txt", Status::notRegularFile},
        {"../outside/secret.txt", Status::notRegularFile},
        {"sub/../../outside/secret.txt", Status::notRegularFile},
        {"/etc/passwd", Status::notRegularFile},
        {"", Status::notRegularFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BoundedRead read = readBoundedFileInFolder(repo, QString::fromUtf8(c.name), 100);
        EXPECT_EQ(read.status, c.expected);
        EXPECT_TRUE(read.bytes.isEmpty());
    }
    // The plain reader does follow links: only the folder read is confined.
    EXPECT_EQ(readBoundedFile(repo + "/link.md", 100).bytes, "outside");
}

TEST_F(BoundedFileTest, OversizedFileIsRefusedWholeButWindowedReadsStayWithinTheCap) {
    const QByteArray big(3 * 1024 * 1024, 'x');
    const QString path = write("big.jsonl", big);
    EXPECT_EQ(readBoundedFile(path, 1024 * 1024).status, Status::tooLarge);
    EXPECT_EQ(readBoundedFileHead(path, 1024).bytes.size(), 1024);
    const BoundedRead tail = readBoundedFileTail(path, 4096);
    EXPECT_EQ(tail.bytes.size(), 4096);
    EXPECT_EQ(tail.offset, big.size() - 4096);
}

} // namespace
