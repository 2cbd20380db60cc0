#pragma once

#include <QString>

#include <optional>

namespace vantle {

// A lock on a file held for as long as this object lives (and the process
// with it): the kernel lets it go when the process ends, however it ends.
// The holder's pid is written into the file, so a second taker can name it.
class InstanceLock {
public:
    enum class Outcome { acquired, heldByOther, failed };
    struct Result {
        Outcome outcome = Outcome::failed;
        // The holder's pid when another process holds the lock and wrote it.
        std::optional<qint64> holder;
        QString error;
    };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // The folder of the user's lock and of the socket beside it: the runtime
    // folder ($XDG_RUNTIME_DIR) when it is set and exists, else the support folder.
    static QString folder();

    // Takes the lock at `path` without waiting; the folder must exist.
    Result acquire(const QString& path);
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace vantle
