// Feeding the headless screen with what coding agents typically print:
// coloured text, a spinner redrawn in place, cursor moves that repaint a
// status area, box drawing, wrapped lines and scrolling.
#include "terminals/headless_screen.h"

#include <benchmark/benchmark.h>

namespace {

QByteArray agentOutput() {
    QByteArray out;
    const char* spinner[] = {"\xe2\xa0\x8b", "\xe2\xa0\x99", "\xe2\xa0\xb9", "\xe2\xa0\xb8"};
    for (int i = 0; out.size() < (1 << 20); ++i) {
        out += "\x1b[1;36m\xe2\x97\x8f\x1b[0m Read(\x1b[33msrc/module_" + QByteArray::number(i) +
               ".cpp\x1b[0m)\r\n";
        out += "  \xe2\x8e\xbf  Read \x1b[1m" + QByteArray::number(i * 7 % 400) +
               "\x1b[0m lines (ctrl+r to expand)\r\n";
        for (int line = 0; line < 6; ++line)
            out += "\x1b[2m" + QByteArray::number(line + 1).rightJustified(4) +
                   "\x1b[0m  \x1b[38;5;141mauto\x1b[0m value = "
                   "compute(\x1b[38;5;214m\"caf\xc3\xa9\"\x1b[0m, " +
                   QByteArray::number(line * i) + ");\r\n";
        for (int frame = 0; frame < 4; ++frame)
            out += QByteArray("\r\x1b[2K\x1b[38;5;209m") + spinner[frame] +
                   " Thinking\xe2\x80\xa6\x1b[0m \x1b[2m(" + QByteArray::number(frame + 1) +
                   "s \xc2\xb7 esc to interrupt)\x1b[0m";
        // Repaint the input box at the bottom and come back.
        out += "\x1b[s\x1b[37;1H\xe2\x95\xad" + QByteArray(60, '-') +
               "\xe2\x95\xae\x1b[38;1H\xe2\x94\x82 > " + QByteArray(57, ' ') +
               "\xe2\x94\x82\x1b[39;1H\xe2\x95\xb0" + QByteArray(60, '-') + "\xe2\x95\xaf\x1b[u";
        out += "\r\n" + QByteArray(180, 'w') + "\r\n"; // wraps at 120 columns
    }
    return out;
}

// A full-screen interface repainting in place: cursor moves, erases and
// coloured rows, no scrolling.
QByteArray inPlaceRedraws() {
    QByteArray out;
    for (int i = 0; out.size() < (1 << 20); ++i) {
        out += "\x1b[H";
        for (int row = 1; row <= 38; ++row)
            out += "\x1b[" + QByteArray::number(row) + ";1H\x1b[2K\x1b[38;5;" +
                   QByteArray::number((row * 7 + i) % 256) + "m" + QByteArray::number(row) +
                   " \xe2\x94\x82 " + QByteArray(50 + (row + i) % 40, 'a' + row % 26) + "\x1b[0m";
    }
    return out;
}

void feedBlocks(benchmark::State& state, const QByteArray& output) {
    vantle::HeadlessScreen screen;
    // Fed in the 8192-byte blocks the ptw mirror reads.
    for (auto _ : state) {
        for (qsizetype offset = 0; offset < output.size(); offset += 8192)
            screen.feed(output.mid(offset, 8192));
    }
    state.SetBytesProcessed(state.iterations() * output.size());
    benchmark::DoNotOptimize(screen.rowText(0));
}

void BM_HeadlessScreenFeed(benchmark::State& state) {
    feedBlocks(state, agentOutput());
}
BENCHMARK(BM_HeadlessScreenFeed)->Unit(benchmark::kMillisecond);

void BM_HeadlessScreenFeedInPlace(benchmark::State& state) {
    feedBlocks(state, inPlaceRedraws());
}
BENCHMARK(BM_HeadlessScreenFeedInPlace)->Unit(benchmark::kMillisecond);

} // namespace
