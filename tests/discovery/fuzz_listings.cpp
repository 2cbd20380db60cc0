// Fuzz entry: arbitrary bytes as the output of tmux's pane listings and of
// the terminal applications' tab listings. Parsers must never crash, and what
// they keep must have the shape the registry relies on.
#include "discovery/terminal_scans.h"
#include "discovery/tmux_panes.h"
#include "support/fuzz_require.h"

#include <QRegularExpression>

#include <cstdint>

using namespace vantle;
using vantle::test::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    for (const ProcessInfo& report : ProcessScanner::parseTmuxPanes(text)) {
        require(report.pid >= 1, "a pane with a pid below 1");
        require(!report.cwd.isEmpty() && report.cwd != "/", "a pane in / or nowhere");
        require(report.stableKey.startsWith("tmux:"), "a pane key without its prefix");
        require(report.kind.kind() == ProcessKind::Case::tmux, "a pane of another kind");
    }
    const auto panes = ProcessScanner::parseTmuxPaneIDs(text);
    for (auto it = panes.cbegin(); it != panes.cend(); ++it)
        require(!it.key().isEmpty() && !it.key().contains('|') && !it.value().contains('|'),
                "a pane id line of more than two fields");
    const auto windows = ProcessScanner::parseTmuxWindowNames(text);
    for (auto it = windows.cbegin(); it != windows.cend(); ++it)
        require(!it.key().isEmpty() && !it.value().isEmpty(), "an empty tty or window name");

    const auto combined = ProcessScanner::parseTmuxPaneListing(text);
    for (const ProcessInfo& report : combined.panes)
        require(report.pid >= 1 && report.stableKey.startsWith("tmux:"), "a bad combined pane");

    static const QRegularExpression tty("^/dev/(ttys[0-9]{3,}|pts/[0-9]+)$");
    for (const ProcessScanner::TabLine& line : ProcessScanner::parseTabListing(text))
        require(tty.match(line.tty).hasMatch(), "a tab whose tty is no tty path");
    return 0;
}
