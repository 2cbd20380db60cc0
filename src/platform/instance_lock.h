#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace vantle {

// A lock on a file held for as long as this object lives (and the process
// with it): the kernel lets it go when the process ends, however it ends.
// The holder's pid is written into the file, so a second taker can name it.
class InstanceLock {
public:
    // `unsafe`: what is at the path is no file of this user's to lock (a
    // symbolic link, another user's file, a folder or device); left untouched.
    enum class Outcome { acquired, heldByOther, failed, unsafe };
    struct Result {
        Outcome outcome = Outcome::failed;
        // The holder's pid when another process holds the lock and wrote it.
        std::optional<qint64> holder;
        // What the holder wrote after its pid (see describe), at most kNoteLimit bytes.
        QByteArray holderNote;
        QString error;
    };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // The folder of the show-request socket: the runtime folder
    // ($XDG_RUNTIME_DIR) when it is this user's own and closed to others
    // (0700), else `fallback` (the lock's folder).
    static QString socketFolder(const QString& fallback);

    // Reads the lock at `path` without taking it or writing to it:
    // `heldByOther` (with the holder's pid and note) while a process holds
    // it, `acquired` when none does, `unsafe` and `failed` as for acquire.
    static Result inspect(const QString& path);

    // Takes the lock at `path` without waiting; the folder must exist. A
    // symbolic link is never followed.
    Result acquire(const QString& path);
    bool held() const { return fd_ >= 0; }
    // Puts `note` after the pid in the held lock's file, for a second start
    // to read; false when the lock is not held or the write failed.
    bool describe(const QByteArray& note);
    static constexpr qsizetype kNoteLimit = 1024;

private:
    int fd_ = -1;
};

} // namespace vantle
