// What 64 KiB of one control costs the screen, repeated as hostile output
// repeats it, by the screen's size: the alignment pattern, scrolls and line
// inserts inside margins, inserts and deletes of huge counts, insert mode and
// selective erases. The goal: none past 50 ms per 64 KiB on the largest
// screen (screen_limits.h), where a control that costs the screen's cells
// takes seconds.
#include "terminals/screen_grid.h"
#include "terminals/screen_limits.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

namespace {

struct Control {
    const char* name;
    // Sent once first, with the screen's size in place of %1 (columns) and
    // %2 (rows).
    const char* setup;
    // Repeated to 64 KiB.
    QByteArray body;
};

const Control kControls[] = {
    {"alignment", "", "\x1b#8"},
    {"margin_line_feed", "\x1b#8\x1b[?69h\x1b[2;%3s\x1b[%2;2H", "\n"},
    {"margin_insert_line", "\x1b#8\x1b[?69h\x1b[2;%3s\x1b[1;2H", "\x1b[L"},
    {"margin_scroll_up", "\x1b#8\x1b[?69h\x1b[2;%3s", "\x1b[S"},
    {"half_margin_line_feed", "\x1b#8\x1b[?69h\x1b[2;%4s\x1b[%2;2H", "\n"},
    {"huge_insert_delete", "\x1b#8", "\x1b[1000000@PXLM"},
    {"insert_mode_text", "\x1b#8\x1b[4h", "x"},
    {"selective_erase", "\x1b[1\"q\x1b#8\x1b[0\"q\x1b[H", "\x1b[?J"},
    {"delete_past_row_end", "0123456789\x1b[1;3H", "\x1b[20P5"},
    // Line feeds that text parts, so that no two add up: each scroll moves
    // the margins' cells or the rows whole.
    {"margin_line_feed_and_text", "\x1b#8\x1b[?69h\x1b[2;%3s\x1b[%2;2H", "x\n"},
    {"half_margin_line_feed_and_text", "\x1b#8\x1b[?69h\x1b[2;%4s\x1b[%2;2H", "x\n"},
};

QByteArray setupFor(const Control& control, int cols, int rows) {
    return QByteArray(control.setup)
        .replace("%1", QByteArray::number(cols))
        .replace("%2", QByteArray::number(rows))
        .replace("%3", QByteArray::number(std::max(cols - 1, 2)))
        .replace("%4", QByteArray::number(std::max(cols / 2, 2)));
}

// Arguments: the control, columns, rows.
void BM_ControlPer64KiB(benchmark::State& state) {
    const Control& control = kControls[state.range(0)];
    const int cols = int(state.range(1));
    const int rows = int(state.range(2));
    const QByteArray body = control.body.repeated(64 * 1024 / control.body.size());
    vantle::ScreenGrid grid(cols, rows);
    const QByteArray setup = setupFor(control, cols, rows);
    grid.feed(setup.constData(), setup.size());
    for (auto _ : state)
        grid.feed(body.constData(), body.size());
    state.SetLabel(control.name);
    state.SetBytesProcessed(state.iterations() * body.size());
    benchmark::DoNotOptimize(grid.rowText(0));
}
BENCHMARK(BM_ControlPer64KiB)
    ->ArgNames({"control", "cols", "rows"})
    ->Apply([](benchmark::internal::Benchmark* bench) {
        for (int control = 0; control < int(std::size(kControls)); ++control) {
            for (auto [cols, rows] :
                 {std::pair{40, 10},
                  {80, 24},
                  {240, 60},
                  {400, 120},
                  {vantle::screen_limits::kMostCols, vantle::screen_limits::kMostRows}})
                bench->Args({control, cols, rows});
        }
    })
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.2);

} // namespace
