#include "platform/process_memory.h"

#include <malloc.h>

namespace vantle {

void tuneProcessHeap() {
    // Output chunks of tens of KiB are built and freed constantly; by default
    // glibc returns such blocks to the system each time and the next message
    // pays for fresh pages. Keeping them in the heap makes coding several
    // times faster.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    // Each heap keeps the most it ever held, and glibc gives worker threads up
    // to eight heaps per core: as more of them serve a transcript read, the
    // program grows for hours. Two heaps hold what the work needs.
    mallopt(M_ARENA_MAX, 2);
}

void releaseFreeMemory() {
    malloc_trim(0);
}

} // namespace vantle
