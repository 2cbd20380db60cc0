#include "platform/linux/process_table_linux.h"

#include "systemtext/kernel_text.h"
#include "systemtext/strict_utf8.h"

#include <QSet>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace vantle {

namespace {

// A /proc file read whole from its start. These files are made afresh by
// each read from offset 0, and a read that asked for more than it got has
// reached the end: one call for a short file.
bool readProcFrom(int fd, QByteArray& out) {
    out.resize(std::max<qsizetype>(out.capacity(), 4096));
    qsizetype used = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, out.data() + used, static_cast<size_t>(out.size() - used),
                                  static_cast<off_t>(used));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        used += n;
        if (used < out.size())
            break;
        out.resize(out.size() * 2);
    }
    out.resize(used);
    return true;
}

// Reads a whole /proc file with plain system calls: these files report no
// size, and QFile costs more than the read itself on a full table walk.
bool readProcFile(qint32 pid, const char* entry, QByteArray& out) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/%s", pid, entry);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool read = readProcFrom(fd, out);
    ::close(fd);
    return read;
}

// The zero-terminated strings of a /proc list file (cmdline, environ).
template <typename Visit> void forEachString(const QByteArray& area, Visit&& visit) {
    const char* p = area.constData();
    const char* end = p + area.size();
    while (p < end) {
        const char* zero =
            static_cast<const char*>(std::memchr(p, 0, static_cast<size_t>(end - p)));
        const char* stop = zero ? zero : end;
        if (!visit(p, stop - p))
            return;
        p = stop + 1;
    }
}

// Kept stat files stay far below the descriptor limit: sockets, pipes and
// every thread's wake-up need theirs.
qsizetype mostKeptStatFiles() {
    constexpr qsizetype kMost = 1024;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur == RLIM_INFINITY)
        return kMost;
    return std::min<qsizetype>(kMost, static_cast<qsizetype>(limit.rlim_cur / 8));
}

thread_local QByteArray buffer; // one per scanning thread; reused across reads

} // namespace

LinuxProcessTable::LinuxProcessTable() : mostKept_(mostKeptStatFiles()) {}

LinuxProcessTable::~LinuxProcessTable() {
    for (const int fd : std::as_const(keptStat_))
        ::close(fd);
}

qsizetype LinuxProcessTable::keptStatFiles() const {
    std::lock_guard lock(keptMutex_);
    return keptStat_.size();
}

bool LinuxProcessTable::readStat(qint32 pid, QByteArray& out) const {
    int fd = -1;
    {
        // Taken out while read, so no two threads read one file at once.
        std::lock_guard lock(keptMutex_);
        if (const auto kept = keptStat_.find(pid); kept != keptStat_.end()) {
            fd = *kept;
            keptStat_.erase(kept);
        }
    }
    if (fd >= 0 && !readProcFrom(fd, out)) {
        ::close(fd); // that process ended: its id may be another's by now
        fd = -1;
    }
    if (fd < 0) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0 || !readProcFrom(fd, out)) {
            if (fd >= 0)
                ::close(fd);
            return false;
        }
    }
    std::lock_guard lock(keptMutex_);
    if (keptStat_.size() >= mostKept_ || keptStat_.contains(pid))
        ::close(fd);
    else
        keptStat_.insert(pid, fd);
    return true;
}

QList<qint32> LinuxProcessTable::allPids() const {
    QList<qint32> pids;
    DIR* dir = ::opendir("/proc");
    if (!dir) {
        noteListingFailure();
        return pids;
    }
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (*name < '1' || *name > '9')
            continue;
        char* end = nullptr;
        const long pid = std::strtol(name, &end, 10);
        if (*end == 0 && pid > 0 && pid <= INT32_MAX)
            pids.append(static_cast<qint32>(pid));
        errno = 0;
    }
    if (errno != 0) {
        noteListingFailure();
        pids.clear();
    }
    ::closedir(dir);
    if (!pids.isEmpty()) {
        // The files of processes no longer listed are closed.
        const QSet<qint32> listed(pids.cbegin(), pids.cend());
        const qsizetype most = mostKeptStatFiles();
        std::lock_guard lock(keptMutex_);
        mostKept_ = most;
        for (auto kept = keptStat_.begin(); kept != keptStat_.end();) {
            if (listed.contains(kept.key()) && keptStat_.size() <= mostKept_) {
                ++kept;
            } else {
                ::close(*kept);
                kept = keptStat_.erase(kept);
            }
        }
    }
    return pids;
}

QStringList LinuxProcessTable::arguments(qint32 pid) const {
    QStringList args;
    if (pid < 1 || !readProcFile(pid, "cmdline", buffer))
        return args;
    forEachString(buffer, [&](const char* s, qsizetype n) {
        args.append(SystemText::strictUtf8({s, n}));
        return true;
    });
    return args;
}

std::optional<QString> LinuxProcessTable::environmentVariable(qint32 pid,
                                                              const QString& name) const {
    if (pid < 1 || name.isEmpty() || !readProcFile(pid, "environ", buffer))
        return std::nullopt;
    const QByteArray prefix = name.toUtf8() + '=';
    std::optional<QString> value;
    forEachString(buffer, [&](const char* s, qsizetype n) {
        // A later definition of the same name wins.
        if (n >= prefix.size() && std::memcmp(s, prefix.constData(), prefix.size()) == 0)
            value = SystemText::strictUtf8({s + prefix.size(), n - prefix.size()});
        return true;
    });
    buffer.fill(0); // another process's environment is not left lying in memory
    return value;
}

namespace {

// Where a link under /proc/PID points. The kernel marks a file or folder
// removed while in use by appending " (deleted)"; its own path is what callers
// know it by. A live one really named so keeps its name.
QString procLinkTarget(const char* path) {
    char target[4096];
    ssize_t n = ::readlink(path, target, sizeof target);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof target))
        return {};
    static constexpr char kDeleted[] = " (deleted)";
    constexpr ssize_t kDeletedLength = sizeof kDeleted - 1;
    if (n > kDeletedLength &&
        std::memcmp(target + n - kDeletedLength, kDeleted, kDeletedLength) == 0) {
        target[n] = '\0';
        struct stat actual {};
        struct stat named {};
        const bool live = ::stat(path, &actual) == 0 && ::stat(target, &named) == 0 &&
                          actual.st_dev == named.st_dev && actual.st_ino == named.st_ino;
        if (!live)
            n -= kDeletedLength;
    }
    return SystemText::strictUtf8({target, n});
}

} // namespace

QString LinuxProcessTable::workingDirectory(qint32 pid) const {
    if (pid < 1)
        return {};
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/cwd", pid);
    return procLinkTarget(path);
}

QString LinuxProcessTable::openedFile(qint32 pid, int descriptor) const {
    if (pid < 1 || descriptor < 0)
        return {};
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/fd/%d", pid, descriptor);
    return procLinkTarget(path);
}

std::optional<ProcessRecord> LinuxProcessTable::record(qint32 pid) const {
    if (pid < 1 || !readStat(pid, buffer))
        return std::nullopt;
    const std::optional<KernelText::ProcessStat> stat = KernelText::parseProcessStat(buffer);
    if (!stat)
        return std::nullopt;
    ProcessRecord rec;
    rec.pid = pid;
    rec.parent = stat->parent;
    rec.processGroup = stat->processGroup;
    rec.terminalForegroundGroup = stat->foregroundGroup;
    rec.terminal = KernelText::pseudoTerminalPath(stat->terminalNumber);
    rec.commandName = SystemText::strictUtf8(stat->commandName);
    rec.ended = stat->state == "Z" || stat->state == "X";
    rec.running = stat->state == "R";
    rec.startTicks = stat->startTicks.value_or(0);
    rec.argumentsAt = stat->argumentsAt;
    return rec;
}

std::optional<QDateTime> LinuxProcessTable::startTime(qint32 pid) const {
    if (pid < 1 || !readStat(pid, buffer))
        return std::nullopt;
    const std::optional<KernelText::ProcessStat> stat = KernelText::parseProcessStat(buffer);
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (!stat || !stat->startTicks || ticksPerSecond <= 0)
        return std::nullopt;
    const quint64 ticks = *stat->startTicks;
    // The start time counts from boot; the boot moment is now less the time since boot.
    timespec wall{}, boot{};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    const qint64 bootMs = (qint64(wall.tv_sec) - boot.tv_sec) * 1000 +
                          (qint64(wall.tv_nsec) - boot.tv_nsec) / 1'000'000;
    const qint64 startMs = bootMs + qint64(ticks) * 1000 / ticksPerSecond;
    if (startMs <= 0)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(startMs, Qt::UTC);
}

std::optional<quint64> LinuxProcessTable::writtenBytes(qint32 pid) const {
    if (pid < 1 || !readProcFile(pid, "io", buffer))
        return std::nullopt;
    return KernelText::parseWrittenChars(buffer);
}

std::optional<quint64> LinuxProcessTable::wakeups(qint32 pid) const {
    if (pid < 1 || !readProcFile(pid, "status", buffer))
        return std::nullopt;
    return KernelText::parseContextSwitches(buffer);
}

const ProcessTable& ProcessTable::system() {
    static const LinuxProcessTable systemTable;
    return systemTable;
}

} // namespace vantle
