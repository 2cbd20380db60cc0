// Fuzz entry: what a tmux control-mode client prints. The bytes are fed in
// pieces the input picks, and every output notice must name a pane; the
// same bytes in one piece must give the same notices.
#include "terminals/tmux_control_lines.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantle;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype step = size == 0 ? 1 : 1 + qsizetype(data[0]) % 97;

    TmuxControlLines pieces;
    QList<QString> panes;
    bool attached = false;
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        const auto notices =
            pieces.feed(QByteArrayView(bytes).sliced(at, qMin(step, bytes.size() - at)));
        panes += notices.outputOf;
        attached = attached || notices.attached;
    }
    TmuxControlLines whole;
    const auto once = whole.feed(bytes);
    if (once.outputOf != panes || once.attached != attached)
        fail("the pieces told otherwise than the whole");
    for (const QString& pane : panes)
        if (!pane.startsWith(QLatin1Char('%')) || pane.size() < 2)
            fail("an output notice without a pane");
    return 0;
}
