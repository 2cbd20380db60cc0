// Fuzz entry: a wrapper manifest file's bytes, and the shared-session record
// files that live in the same folder.
#include "discovery/ptw_manifests.h"
#include "discovery/vantle_sync.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto manifest = vantle::ProcessScanner::parsePtwManifest(bytes)) {
        // A pid that is not a positive 32-bit number would reach kill().
        if (manifest->pid && *manifest->pid < 1) {
            std::fprintf(stderr, "manifest gave pid %d\n", *manifest->pid);
            std::abort();
        }
    }
    (void)vantle::VantleSyncRecord::decode(bytes);
    return 0;
}
