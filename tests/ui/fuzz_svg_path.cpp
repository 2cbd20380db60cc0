// Fuzz entry: arbitrary bytes, read as UTF-8, go through the SVG path parser.
// The parse must end, and the path it builds must stay proportionate to the
// text (a command that consumes nothing may not repeat).
#include "ui/svg_logo.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QPainterPath path = vantle::SVGPathParser::parsed(text);
    if (path.elementCount() > 4 * qsizetype(size) + 4) {
        std::fprintf(stderr, "%lld path elements from %zu bytes\n",
                     static_cast<long long>(path.elementCount()), size);
        std::abort();
    }
    return 0;
}
