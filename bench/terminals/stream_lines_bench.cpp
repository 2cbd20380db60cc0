// The tmux pipe's line reader (StreamLines) per MB of output, read as the
// tail reads its log (512 KiB at a time): numbered lines, coloured lines
// (a prompt as tput draws it, colours within), and one long line of 2 MB,
// each at 1, 10 and 100 MB (the long line at 0.2, 2 and 20 MB).
#include "terminals/stream_lines.h"

#include <benchmark/benchmark.h>

namespace {

using namespace vantle;

constexpr qsizetype kRead = 512 * 1024;

QByteArray numberedLines(qsizetype bytes) {
    QByteArray out;
    out.reserve(bytes + 64);
    for (int n = 1; out.size() < bytes; ++n)
        out += "burst line " + QByteArray::number(n) + "\r\n";
    return out;
}

QByteArray colouredLines(qsizetype bytes) {
    QByteArray out;
    out.reserve(bytes + 128);
    for (int n = 1; out.size() < bytes; ++n)
        out += "\x1b[32muser@host\x1b(B\x1b[m:\x1b[34m~/proj\x1b(B\x1b[m$ make " +
               QByteArray::number(n) + " \x1b[1;31merror\x1b[0m done\r\n";
    return out;
}

QByteArray longLine(qsizetype bytes) {
    return QByteArray(bytes, 'W') + "\r\n";
}

// Reads `output` in the tail's reads; counts the bytes.
void readAll(benchmark::State& state, const QByteArray& output) {
    for (auto _ : state) {
        StreamLines lines;
        qsizetype count = 0;
        for (qsizetype at = 0; at < output.size(); at += kRead)
            count += lines.feedPieces(output.mid(at, kRead), 0).size();
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(state.iterations() * output.size());
}

void BM_StreamLinesNumbered(benchmark::State& state) {
    readAll(state, numberedLines(state.range(0) * 1024 * 1024));
}
BENCHMARK(BM_StreamLinesNumbered)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_StreamLinesColoured(benchmark::State& state) {
    readAll(state, colouredLines(state.range(0) * 1024 * 1024));
}
BENCHMARK(BM_StreamLinesColoured)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// The size in tenths of a MB.
void BM_StreamLinesLongLine(benchmark::State& state) {
    readAll(state, longLine(state.range(0) * 1024 * 1024 / 10));
}
BENCHMARK(BM_StreamLinesLongLine)->Arg(2)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

} // namespace
