// Feeding the headless screen with what coding agents typically print:
// coloured text, a spinner redrawn in place, cursor moves that repaint a
// status area, box drawing, wrapped lines and scrolling. Then the cost of a
// megabyte of output by the screen's size, libvterm's own screen against
// ours, bare and behind its scroll tail; and what a flood costs the thread
// that feeds the screen.
#include "terminals/headless_screen.h"
#include "terminals/screen_grid.h"
#include "terminals/screen_limits.h"
#include "terminals/scroll_tail.h"

#include "support/reference_screen.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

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

enum class Output { numbered, mixed, longLine, ptyNumbered };

// Plain numbered lines, as a build log; lines of mixed UTF-8 and colours; one
// 2 MB line; numbered lines as a terminal hands them on, each ended by a
// carriage return and a line feed. All but the long line are short, as the
// emulator's own screen takes seconds for them at the larger sizes.
const QByteArray& output(Output kind) {
    static const QByteArray outputs[] = {
        [] {
            QByteArray out;
            for (int i = 0; out.size() < 256 * 1024; ++i)
                out += "burst line " + QByteArray::number(i) + "\n";
            return out;
        }(),
        [] {
            QByteArray out;
            for (int i = 0; out.size() < 256 * 1024; ++i)
                out +=
                    "\x1b[3" + QByteArray::number(i % 8) + "m" + QByteArray::number(i) +
                    " caf\xc3\xa9 \xe4\xbd\xa0\xe5\xa5\xbd \xe2\x9c\x93\x1b[0m \x1b[1mbold\x1b[22m "
                    "na\xc3\xafve \xf0\x9f\x98\x80 done\r\n";
            return out;
        }(),
        [] {
            QByteArray out(2 * 1024 * 1024, 'x');
            for (qsizetype at = 0; at < out.size(); at += 97)
                out[at] = char('a' + at % 26);
            return out + "\n";
        }(),
        [] {
            QByteArray out;
            for (int i = 0; out.size() < 256 * 1024; ++i)
                out += "burst line " + QByteArray::number(i) + "\r\n";
            return out;
        }(),
    };
    return outputs[int(kind)];
}

// The grid behind the scroll tail, as the headless screen feeds it.
class TailedGrid {
public:
    TailedGrid(int cols, int rows) : grid_(cols, rows) {}
    void feed(const QByteArray& bytes) { tail_.feed(grid_, bytes.constData(), bytes.size()); }
    QString rowText(int row) {
        tail_.flush(grid_);
        return grid_.rowText(row);
    }

private:
    vantle::ScreenGrid grid_;
    vantle::ScrollTail tail_;
};

template <class Screen> void feedScreen(Screen& screen, const QByteArray& bytes) {
    for (qsizetype at = 0; at < bytes.size(); at += 8192) {
        const QByteArray block = bytes.mid(at, 8192);
        if constexpr (std::is_same_v<Screen, vantle::ScreenGrid>)
            screen.feed(block.constData(), block.size());
        else
            screen.feed(block);
    }
}

// Arguments: the output, columns, rows.
template <class Screen> void BM_ScreenPerMegabyte(benchmark::State& state) {
    const QByteArray& bytes = output(Output(state.range(0)));
    Screen screen(int(state.range(1)), int(state.range(2)));
    for (auto _ : state)
        feedScreen(screen, bytes);
    state.SetBytesProcessed(state.iterations() * bytes.size());
    benchmark::DoNotOptimize(screen.rowText(0));
}

void screenSizes(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"output", "cols", "rows"});
    for (int kind = 0; kind < 4; ++kind) {
        for (auto [cols, rows] : {std::pair{80, 24}, {120, 40}, {240, 60}, {400, 120}})
            bench->Args({kind, cols, rows});
    }
}
// Also a small screen and the largest one (screen_limits.h).
void screenSizesToTheBound(benchmark::internal::Benchmark* bench) {
    screenSizes(bench);
    for (int kind = 0; kind < 4; ++kind) {
        bench->Args({kind, 40, 10});
        bench->Args({kind, vantle::screen_limits::kMostCols, vantle::screen_limits::kMostRows});
    }
}
BENCHMARK(BM_ScreenPerMegabyte<vantle::ReferenceScreen>)
    ->Name("BM_EmulatorScreenPerMegabyte")
    ->Apply(screenSizes)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenPerMegabyte<vantle::ScreenGrid>)
    ->Name("BM_GridPerMegabyte")
    ->Apply(screenSizesToTheBound)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenPerMegabyte<TailedGrid>)
    ->Name("BM_TailedGridPerMegabyte")
    ->Apply(screenSizesToTheBound)
    ->Unit(benchmark::kMillisecond);

// A session flooding at `range(2)` MB/s into a screen of `range(0)` x
// `range(1)`, 16 MB in the ptw mirror's blocks, with a read of every row
// (a state pass, here far more often than the agent's) every 64 blocks: the
// feeding thread's time per MB in feeding and in reading, and the longest
// read, the one wait a flood can cause it.
void BM_FloodOnTheFeedingThread(benchmark::State& state) {
    QByteArray lines;
    for (int i = 0; lines.size() < 1024 * 1024; ++i)
        lines += "burst line " + QByteArray::number(i) + " of a build log, as fast as it goes\n";
    constexpr int kMegabytes = 16;
    const double bytesPerNs = double(state.range(2)) * 1024 * 1024 / 1e9;
    double feedingNs = 0;
    double readingNs = 0;
    double longestReadNs = 0;
    for (auto _ : state) {
        vantle::HeadlessScreen screen(int(state.range(0)), int(state.range(1)));
        QElapsedTimer clock;
        clock.start();
        qint64 fed = 0;
        int blocks = 0;
        for (int mb = 0; mb < kMegabytes; ++mb) {
            for (qsizetype at = 0; at < lines.size(); at += 8192) {
                // The writer's pace: the block is due when the rate says so.
                while (double(clock.nsecsElapsed()) < double(fed) / bytesPerNs) {
                }
                const QByteArray block = lines.mid(at, 8192);
                QElapsedTimer feeding;
                feeding.start();
                screen.feed(block);
                feedingNs += double(feeding.nsecsElapsed());
                fed += block.size();
                if (++blocks % 64 == 0) {
                    QElapsedTimer reading;
                    reading.start();
                    benchmark::DoNotOptimize(screen.rowTexts());
                    const double readNs = double(reading.nsecsElapsed());
                    readingNs += readNs;
                    longestReadNs = std::max(longestReadNs, readNs);
                }
            }
        }
        benchmark::DoNotOptimize(screen.rowTexts());
    }
    const double megabytes = double(kMegabytes) * double(state.iterations());
    state.counters["feeding_ms_per_MB"] = feedingNs / 1e6 / megabytes;
    state.counters["reading_ms_per_MB"] = readingNs / 1e6 / megabytes;
    state.counters["longest_read_ms"] = longestReadNs / 1e6;
    state.SetBytesProcessed(state.iterations() * kMegabytes * lines.size());
}
BENCHMARK(BM_FloodOnTheFeedingThread)
    ->ArgNames({"cols", "rows", "MBps"})
    ->Args({80, 24, 20})
    ->Args({240, 60, 20})
    ->Args({240, 60, 100})
    ->Args({400, 120, 100})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
