#pragma once

#include <QString>

#include <optional>

namespace vantle {

// What the file system says is at a path: its kind, permission bits and owner.
struct FileEntry {
    enum class Kind { regularFile, folder, socket, other };
    // Whether a symbolic link at the path is looked through or is itself the entry.
    enum class Links { followed, kept };

    Kind kind = Kind::other;
    uint permissions = 0; // the mode's permission bits (07777)
    bool ownedByRoot = false;
    bool ownedByUser = false; // this process's (effective) user

    bool writableByGroupOrOthers() const { return (permissions & 022) != 0; }

    // None when nothing is there or the path cannot be examined.
    static std::optional<FileEntry> at(const QString& path, Links links);
};

// The id of the user running this program (the real one, as tmux names its
// socket folder by it).
uint currentUserId();

} // namespace vantle
