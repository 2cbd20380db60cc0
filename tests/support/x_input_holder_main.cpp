// For scripts that click on a display: says which window of another program
// holds its input and exits 1, or exits 0 when only the given processes'
// windows are shown.
#include "support/x_input_holder.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DISPLAY [OWN_PID...]\n", argv[0]);
        return 2;
    }
    std::vector<long> own;
    for (int i = 2; i < argc; ++i)
        own.push_back(std::strtol(argv[i], nullptr, 10));
    const std::string held = vantle::test::foreignInputHolder(argv[1], own);
    if (held.empty())
        return 0;
    std::printf("%s\n", held.c_str());
    return 1;
}
