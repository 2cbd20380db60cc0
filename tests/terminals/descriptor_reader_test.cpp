// A descriptor reader reads on the receiver's thread at rest and on a thread
// of its own in a flood; whichever reads, the receiver gets every byte once,
// in order, and the end after the last.
#include "terminals/descriptor_reader.h"

#include "support/coro_test.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vantle {
namespace {

using test::waitUntil;

QByteArray numbered(int from, int to) {
    QByteArray out;
    for (int n = from; n <= to; ++n)
        out += "line " + QByteArray::number(n) + "\r\n";
    return out;
}

void writeAll(int fd, const QByteArray& bytes) {
    for (qsizetype at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + at, size_t(bytes.size() - at));
        ASSERT_GT(n, 0);
        at += n;
    }
}

TEST(DescriptorReaderTest, EveryByteOnceInOrderFromRestToFloodAndBack) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    QObject receiver;
    QByteArray got;
    bool fromThread = false; // a block came while the reader thread read
    int endsSeen = 0;
    qsizetype gotAtEnd = -1;
    std::unique_ptr<DescriptorReader> reader;
    reader = std::make_unique<DescriptorReader>(
        fds[0], "reader-test", &receiver,
        [&](const QByteArray& bytes) {
            got += bytes;
            fromThread = fromThread || reader->threadReading();
        },
        [&] {
            ++endsSeen;
            gotAtEnd = got.size();
        });

    QByteArray sent;
    int next = 1;
    for (int round = 0; round < 2; ++round) {
        // At rest: a line now and then, read where the receiver is.
        for (int i = 0; i < 3; ++i) {
            const QByteArray line = numbered(next, next);
            ++next;
            writeAll(fds[1], line);
            sent += line;
            ASSERT_TRUE(waitUntil([&] { return got.size() == sent.size(); }));
        }
        EXPECT_FALSE(reader->threadReading());
        // A flood larger than the socket holds, written while the receiver reads.
        const QByteArray flood = numbered(next, next + 100000);
        next += 100001;
        std::thread writer([&] { writeAll(fds[1], flood); });
        sent += flood;
        ASSERT_TRUE(waitUntil([&] { return got.size() == sent.size(); }));
        writer.join();
        EXPECT_TRUE(fromThread);
        fromThread = false;
        // Quiet again: the thread gives the reading back.
        ASSERT_TRUE(waitUntil([&] { return !reader->threadReading(); }));
    }
    const QByteArray last = "the last line\r\n";
    writeAll(fds[1], last);
    sent += last;
    ::close(fds[1]);
    ASSERT_TRUE(waitUntil([&] { return endsSeen == 1; }));
    EXPECT_FALSE(reader->isReading());
    EXPECT_EQ(gotAtEnd, sent.size());
    EXPECT_TRUE(got == sent);

    // The last reader gone, the event loop polls nothing of it any more.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler before = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { warnings.append(text); });
    reader.reset();
    ::close(fds[0]);
    for (int pass = 0; pass < 3; ++pass)
        QCoreApplication::processEvents();
    qInstallMessageHandler(before);
    EXPECT_EQ(warnings.join(QLatin1Char('\n')).toStdString(), "");
}

} // namespace
} // namespace vantle
