// Fuzz entry: arbitrary bytes, read as UTF-8, as a line typed into the
// console. The reading must end; an answer names at most one word as its tag,
// taken from the line.
#include "ui/headless_console.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024)
        return 0;
    const QString line = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto answer = vantle::HeadlessConsole::typedAnswer(line);
    if (answer && (answer->tag.size() > line.size() || answer->tag.contains(u' '))) {
        std::fprintf(stderr, "a tag that is not one word of the line\n");
        std::abort();
    }
    return 0;
}
