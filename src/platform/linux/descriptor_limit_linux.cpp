#include "platform/descriptor_limit.h"

#include "platform/platform_log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>

#include <dirent.h>

#include <sys/resource.h>

namespace vantle {

namespace {

// The kernel's own ceiling, which an unlimited hard limit stands for.
rlim_t kernelDescriptorCeiling(rlim_t fallback) {
    FILE* file = std::fopen("/proc/sys/fs/nr_open", "re");
    if (!file)
        return fallback;
    unsigned long value = 0;
    const bool read = std::fscanf(file, "%lu", &value) == 1;
    std::fclose(file);
    return read && value > 0 ? rlim_t(value) : fallback;
}

} // namespace

void raiseDescriptorLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    rlim_t wanted = limit.rlim_max;
    if (wanted == RLIM_INFINITY)
        wanted = kernelDescriptorCeiling(limit.rlim_cur);
    if (wanted <= limit.rlim_cur)
        return;
    limit.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        qCDebug(lcPlatform) << "could not raise the descriptor limit";
}

std::optional<qint64> freeDescriptors(const char* listing) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return std::nullopt;
    DIR* open = ::opendir(listing);
    if (!open) {
        // Without a descriptor for the listing itself none is free.
        if (errno == EMFILE || errno == ENFILE)
            return 0;
        return std::nullopt;
    }
    qint64 used = -1; // the listing's own descriptor
    while (const dirent* entry = ::readdir(open))
        used += entry->d_name[0] != '.' ? 1 : 0;
    ::closedir(open);
    if (limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<qint64>::max();
    return std::max<qint64>(0, qint64(limit.rlim_cur) - used);
}

} // namespace vantle
