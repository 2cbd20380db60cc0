#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <functional>
#include <string>

namespace vantle::test {

// How a small filesystem is made full: no byte left for file contents, or no
// inode left for a new file (even a temporary one).
enum class Fullness { noSpace, noInodes };

// Handed to the body of a run: fills the filesystem once the old files are in
// place. Everything written after that fails with ENOSPC.
class FilesystemFiller {
public:
    explicit FilesystemFiller(QString root) : root_(std::move(root)) {}
    // False when the filesystem could not be filled (the run is then void).
    bool fill(Fullness how);

private:
    QString root_;
};

// Every file under `root` by relative path with its bytes and mode, the
// filler's own files left out: what a failed write must leave as it was.
struct FileState {
    QByteArray bytes;
    int mode = 0;
    bool operator==(const FileState&) const = default;
};
using FileTree = QMap<QString, FileState>;
FileTree snapshotFiles(const QString& root);
// One line per file that differs, is missing or was added; empty when equal.
std::string treeDifferences(const FileTree& before, const FileTree& after);

struct FullFilesystemRun {
    bool ran = false;     // false: no private mount could be made here
    std::string skipped;  // why not, when !ran
    std::string failures; // what the body found wrong; empty when all held
};

// Runs `body` in a forked child in which `path` is a small tmpfs of its own,
// mounted in a private mount namespace (a user namespace where the process is
// not root), so nothing outside the child sees it and no privilege is needed.
// The mount starts empty; `body` writes the old files, calls fill() and then
// runs the writer under test, returning what went wrong (empty: nothing).
// Only plain synchronous work belongs in the body: it runs in a forked copy
// of the test process without its other threads.
FullFilesystemRun runOnSmallFilesystem(const QString& path,
                                       const std::function<std::string(FilesystemFiller&)>& body);

} // namespace vantle::test
