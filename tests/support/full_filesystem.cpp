#include "support/full_filesystem.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantle::test {

namespace {

bool writeText(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok;
}

// A mount namespace of the child's own: as root directly, otherwise inside a
// user namespace that maps the caller to root. Empty when it worked.
std::string enterPrivateMounts() {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
        if (!writeText("/proc/self/setgroups", "deny") ||
            !writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return std::string("user namespace maps refused: ") + std::strerror(errno);
    } else if (::unshare(CLONE_NEWNS) != 0) {
        return std::string("no private mount namespace (user namespaces off and not root): ") +
               std::strerror(errno);
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mounts cannot be made private: ") + std::strerror(errno);
    return {};
}

void sendAll(int fd, const std::string& text) {
    const char* cursor = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t sent = ::write(fd, cursor, left);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return;
        cursor += sent;
        left -= size_t(sent);
    }
}

} // namespace

FileTree snapshotFiles(const QString& root) {
    FileTree tree;
    QDirIterator files(root, QDir::Files | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QString relative = path.mid(root.size() + 1);
        if (relative == ".filler" || relative.startsWith(".inode-"))
            continue;
        QFile file(path);
        FileState state;
        if (file.open(QIODevice::ReadOnly))
            state.bytes = file.readAll();
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) == 0)
            state.mode = int(info.st_mode & 07777);
        tree.insert(relative, state);
    }
    return tree;
}

std::string treeDifferences(const FileTree& before, const FileTree& after) {
    std::string differences;
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (!after.contains(it.key()))
            differences += "missing: " + it.key().toStdString() + "\n";
        else if (after.value(it.key()) != it.value())
            differences += "changed: " + it.key().toStdString() + "\n";
    }
    for (auto it = after.begin(); it != after.end(); ++it)
        if (!before.contains(it.key()))
            differences += "added: " + it.key().toStdString() + "\n";
    return differences;
}

bool FilesystemFiller::fill(Fullness how) {
    const QByteArray root = QFile::encodeName(root_);
    if (how == Fullness::noInodes) {
        for (int i = 0;; ++i) {
            const std::string name = root.toStdString() + "/.inode-" + std::to_string(i);
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0)
                return errno == ENOSPC;
            ::close(fd);
        }
    }
    const std::string name = root.toStdString() + "/.filler";
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Large blocks first, then single bytes for the last partial page.
    static const char block[4096] = {};
    for (size_t size : {sizeof block, size_t(1)}) {
        while (::write(fd, block, size) > 0) {
        }
        if (errno != ENOSPC) {
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

FullFilesystemRun runOnSmallFilesystem(const QString& path,
                                       const std::function<std::string(FilesystemFiller&)>& body) {
    FullFilesystemRun run;
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        run.skipped = "no pipe";
        return run;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::string reason = enterPrivateMounts();
        // Small and with few inodes, so that filling it is quick either way.
        const QByteArray where = QFile::encodeName(path);
        if (reason.empty() && ::mount("tmpfs", where.constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                                      "size=256k,nr_inodes=64,mode=0700") != 0)
            reason = std::string("tmpfs cannot be mounted: ") + std::strerror(errno);
        if (!reason.empty()) {
            sendAll(channel[1], "S" + reason);
            ::_exit(0);
        }
        FilesystemFiller filler(path);
        sendAll(channel[1], "R" + body(filler));
        ::_exit(0);
    }
    ::close(channel[1]);
    if (child < 0) {
        ::close(channel[0]);
        run.skipped = "no fork";
        return run;
    }
    std::string answer;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(channel[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        answer.append(buffer, size_t(got));
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (answer.empty() || !WIFEXITED(status)) {
        run.ran = true;
        run.failures =
            "the writer's process ended abnormally (status " + std::to_string(status) + ")";
        return run;
    }
    run.ran = answer[0] == 'R';
    (run.ran ? run.failures : run.skipped) = answer.substr(1);
    return run;
}

} // namespace vantle::test
