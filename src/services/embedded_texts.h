#pragma once

#include <cstddef>

// Files of the source tree compiled into the application byte for byte.
namespace vantle::embedded {
extern const char ptw_c[]; // tools/ptw/ptw.c
extern const std::size_t ptw_c_size;
extern const char vantle_event_py[]; // the hook script
extern const std::size_t vantle_event_py_size;
} // namespace vantle::embedded
