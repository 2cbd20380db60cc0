#include "support/planted_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle::test {

const char* plantedName(Planted kind) {
    switch (kind) {
    case Planted::fifo: return "a FIFO";
    case Planted::foreignLink: return "a link to another user's file";
    case Planted::foreignFile: return "another user's file";
    }
    return "";
}

bool canPlant(Planted kind) {
    return kind == Planted::fifo || ::geteuid() == 0;
}

PlantedFile::PlantedFile(Planted kind, const QString& path, const QByteArray& bytes)
    : path_(path), bytes_(bytes) {
    QFile::remove(path);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return;
    const QByteArray name = QFile::encodeName(path);
    switch (kind) {
    case Planted::fifo:
        ok_ = ::mkfifo(name.constData(), 0600) == 0;
        if (ok_)
            writer_ = std::thread([this] { feed(); });
        return;
    case Planted::foreignLink:
    case Planted::foreignFile: {
        const QString target = kind == Planted::foreignLink ? path + ".theirs" : path;
        QFile file(target);
        ok_ = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
        file.close();
        ok_ = ok_ && ::chown(QFile::encodeName(target).constData(), kOtherUser, kOtherUser) == 0;
        if (kind == Planted::foreignLink)
            ok_ = ok_ && QFile::link(target, path);
        return;
    }
    }
}

PlantedFile::~PlantedFile() {
    stop_ = true;
    if (writer_.joinable())
        writer_.join();
    QFile::remove(path_);
    QFile::remove(path_ + ".theirs");
}

void PlantedFile::feed() {
    const QByteArray name = QFile::encodeName(path_);
    while (!stop_) {
        // Opens only while a reader has the FIFO open (else ENXIO at once).
        const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ssize_t written = ::write(fd, bytes_.constData(), size_t(bytes_.size()));
            (void)written;
            ::close(fd);
        }
        // Load, not a wait on a condition: a look a few milliseconds apart.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace vantle::test
