#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <thread>

namespace vantle::test {

// Another user's id, for files a test plants as theirs (root only).
inline constexpr unsigned kOtherUser = 65534;

// What a test plants at a path the program reads, in place of the user's file.
enum class Planted {
    fifo,        // a FIFO whose writer hands over `bytes` to whoever opens it
    foreignLink, // a link to another user's file holding `bytes`
    foreignFile, // another user's file holding `bytes`
};
const char* plantedName(Planted kind);
// Whether this process can plant `kind` (another user's file needs root).
bool canPlant(Planted kind);

// Plants `kind` at `path` (its folder made when missing) for as long as it
// lives. For a FIFO a writer waits on a thread of its own: a reader that
// opens the FIFO and waits is handed `bytes`, so that a reader that should
// never have opened it reads them instead of hanging.
class PlantedFile {
public:
    PlantedFile(Planted kind, const QString& path, const QByteArray& bytes);
    ~PlantedFile();
    PlantedFile(const PlantedFile&) = delete;
    PlantedFile& operator=(const PlantedFile&) = delete;

    bool ok() const { return ok_; }

private:
    void feed();

    QString path_;
    QByteArray bytes_;
    bool ok_ = false;
    std::atomic<bool> stop_ = false;
    std::thread writer_;
};

} // namespace vantle::test
