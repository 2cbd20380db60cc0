#include "platform/atomic_file.h"

#include "support/temp_home.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace vantle;

namespace {

class WholeFileReadTest : public test::TempHomeTest {};

} // namespace

// What a read gives is the file and holds no more than the file: the scans
// keep what they read of every manifest, so a buffer the size of the limit
// would be kept for each.
TEST_F(WholeFileReadTest, ARegularFileReadsWholeAndHoldsItsOwnSize) {
    const struct {
        const char* name;
        qint64 size;
        qint64 limit;
        bool ok;
    } cases[] = {
        {"empty", 0, 256 * 1024, true},
        {"small under a large limit", 300, 256 * 1024, true},
        {"several steps of reading", 200 * 1024 + 7, 256 * 1024, true},
        {"exactly the limit", 4096, 4096, true},
        {"one byte over the limit", 4097, 4096, false},
        {"far over the limit", 300 * 1024, 1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray content(c.size, '\0');
        for (qint64 i = 0; i < c.size; ++i)
            content[i] = char('a' + i % 26);
        const QString path = home.file("file.json");
        ASSERT_TRUE(writeFileAtomically(path, content, 0600));
        for (const FileRead& read : {readWholeFile(path, c.limit), readOwnFile(path, c.limit)}) {
            EXPECT_EQ(read.ok, c.ok);
            EXPECT_FALSE(read.missing);
            if (!c.ok) {
                EXPECT_TRUE(read.data.isEmpty());
                continue;
            }
            EXPECT_EQ(read.data, content);
            EXPECT_LE(read.data.capacity(), c.size + 64);
        }
    }
}

// /proc files show a size of 0 and give a page or so at a time: read whole
// all the same, and over the limit as a failure.
TEST_F(WholeFileReadTest, AProcFileReadsWholeByStepsWithinTheLimit) {
    const FileRead maps = readWholeFile(QStringLiteral("/proc/self/smaps"), 64 * 1024 * 1024);
    ASSERT_TRUE(maps.ok);
    // Every mapping's record ends with its flags: a piece lost or read twice
    // would break the pairs.
    qsizetype headers = 0, flags = 0;
    for (const QByteArray& line : maps.data.split('\n')) {
        const QByteArray first = line.left(line.indexOf(' '));
        flags += first == "VmFlags:" ? 1 : 0;
        headers += first.contains('-') && !first.endsWith(':') ? 1 : 0;
    }
    // More than one step's worth, so that the pieces were joined.
    EXPECT_GT(maps.data.size(), 64 * 1024);
    EXPECT_GT(flags, 0);
    EXPECT_EQ(headers, flags);
    EXPECT_TRUE(maps.data.endsWith('\n'));
    EXPECT_LE(maps.data.capacity(), maps.data.size() + 64);

    const FileRead limited = readWholeFile(QStringLiteral("/proc/self/smaps"), 1000);
    EXPECT_FALSE(limited.ok);
    EXPECT_TRUE(limited.data.isEmpty());
}
