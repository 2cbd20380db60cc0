#include "terminals/output_chunk.h"
#include "terminals/ring_buffer.h"

#include <gtest/gtest.h>

#include <numeric>

namespace vantle {
namespace {

void appended(RingBuffer<int>& ring, int from, int to) {
    for (int i = from; i <= to; ++i)
        ring.append(i);
}

std::vector<int> range(int from, int to) {
    std::vector<int> values(static_cast<size_t>(to - from + 1));
    std::iota(values.begin(), values.end(), from);
    return values;
}

TEST(RingBufferTest, FullRingKeepsTheNewestOldestFirst) {
    RingBuffer<int> ring(10000);
    appended(ring, 1, 10001);
    EXPECT_EQ(ring.count(), 10000);
    EXPECT_EQ(ring.writeIndex(), 10001);
    EXPECT_EQ(ring.last(10000), range(2, 10001));
    EXPECT_EQ(ring.last(20000), range(2, 10001));
}

TEST(RingBufferTest, LastTakesAtMostWhatIsHeld) {
    struct Case {
        int capacity;
        int appends;
        qint64 n;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {10, 3, 0, {}},       {10, 3, -4, {}},   {10, 3, 5, {1, 2, 3}}, {10, 0, 5, {}},
        {3, 5, 3, {3, 4, 5}}, {3, 5, 2, {4, 5}}, {1, 4, 9, {4}},
    };
    for (const Case& c : cases) {
        RingBuffer<int> ring(c.capacity);
        appended(ring, 1, c.appends);
        EXPECT_EQ(ring.last(c.n), c.expected)
            << "capacity " << c.capacity << ", " << c.appends << " appends, last(" << c.n << ")";
        EXPECT_EQ(ring.count(), std::min(c.capacity, c.appends));
    }
}

TEST(RingBufferTest, DroppingTheOldestLeavesTheRestInOrder) {
    RingBuffer<int> ring(3);
    ring.dropOldest(); // empty: nothing to drop
    EXPECT_EQ(ring.count(), 0);
    appended(ring, 1, 5);
    EXPECT_EQ(ring.oldest(), 3);
    ring.dropOldest();
    ring.dropOldest();
    EXPECT_EQ(ring.last(3), range(5, 5));
    appended(ring, 6, 7);
    EXPECT_EQ(ring.last(3), range(5, 7));
    EXPECT_EQ(ring.oldest(), 5);
    appended(ring, 8, 8);
    EXPECT_EQ(ring.last(3), range(6, 8));
    EXPECT_EQ(ring.count(), 3);
}

TEST(OutputChunkTest, StreamKindsComeOnlyFromTheirExactRawValues) {
    EXPECT_EQ(OutputChunk::streamKind("stdout"), OutputChunk::StreamKind::stdout);
    EXPECT_EQ(OutputChunk::streamKind("stderr"), OutputChunk::StreamKind::stderr);
    for (const char* other : {"STDOUT", "", "stdout ", "err"})
        EXPECT_FALSE(OutputChunk::streamKind(other)) << other;
    EXPECT_EQ(OutputChunk::rawValue(OutputChunk::StreamKind::stdout), "stdout");
    EXPECT_EQ(OutputChunk::rawValue(OutputChunk::StreamKind::stderr), "stderr");
}

} // namespace
} // namespace vantle
