#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QThread;

namespace vantle {

// The thread that reads a ptw session socket. Every block it reads is handed
// to `deliver` on the thread of `receiver`, in the order read (one queue of
// posted calls to one object keeps their order), and `ended` follows the last
// block once the connection is over. The receiver must outlive the reader:
// its owner calls stop() (or destroys the reader) first.
class PtwMirrorReader {
public:
    static constexpr int kBlockSize = 8192;
    // Called on the reader thread before every read (tests make a slow reader).
    using Pace = std::function<void()>;

    PtwMirrorReader(int fd, QString threadName, QObject* receiver,
                    std::function<void(const QByteArray&)> deliver,
                    std::function<void()> ended = {}, Pace pace = {});
    ~PtwMirrorReader();
    PtwMirrorReader(const PtwMirrorReader&) = delete;
    PtwMirrorReader& operator=(const PtwMirrorReader&) = delete;

    // Wakes a waiting read and waits for the thread to end. The descriptor
    // stays open (the owner closes it after this), so the thread never reads
    // a descriptor number that was closed and maybe reused.
    void stop();

    bool isReading() const;
    QString threadName() const;

private:
    int fd_;
    std::unique_ptr<QThread> thread_;
};

} // namespace vantle
