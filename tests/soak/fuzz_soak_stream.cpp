// Fuzz entry: arbitrary bytes as the output chunks a phone received (split at
// NUL bytes), judged as a fake agent's numbered lines. Nothing may crash, and
// the figures must add up.
#include "soak_stream.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantle::soak;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    std::vector<ChunkArrival> arrivals;
    quint64 sequence = 0;
    for (const QByteArray& piece : bytes.split('\0')) {
        // A chunk that begins with a control byte takes its number from it.
        sequence = !piece.isEmpty() && quint8(piece[0]) < 8 ? sequence + quint8(piece[0])
                                                            : sequence + 1;
        arrivals.push_back({sequence, piece});
        const SkipNotices found = findSkipNotices(piece);
        qsizetype from = 0;
        for (const SkipNotice& notice : found.notices) {
            if (notice.begin < from || notice.end < notice.begin || notice.end > piece.size() ||
                (notice.count <= 0 && notice.unit != SkipNotice::Unit::unknown))
                std::abort();
            from = notice.end;
        }
    }
    const qint64 written = qint64(size % 400);
    const OutputVerdict verdict = checkOutput(arrivals, QStringLiteral("s1"), written,
                                              written / 2, 100);
    for (const qint64 figure :
         {verdict.expected, verdict.received, verdict.skipped, verdict.lost, verdict.twice,
          verdict.outOfOrder, verdict.chunksTwice, verdict.chunksRepeated, verdict.chunksBehind, verdict.badNotices,
          verdict.garbled, verdict.historyShort})
        if (figure < 0)
            std::abort();
    if (verdict.firstLine > 0 &&
        verdict.received + verdict.skipped + verdict.lost != verdict.expected)
        std::abort();
    return 0;
}
