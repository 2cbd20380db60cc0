#pragma once

#include <cstdio>
#include <cstdlib>

namespace vantle::test {

// Stops a fuzz run at a broken promise of the code under test.
inline void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

} // namespace vantle::test
