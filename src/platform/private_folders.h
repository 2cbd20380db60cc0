#pragma once

#include <QString>

#include <optional>

namespace vantle::PrivateFolders {

// Creates `path` and its parents when missing, each with mode 0700, and gives
// `path` mode 0700. False when it cannot be created, or is another user's.
bool ensureDirectory(const QString& path);

// Why `path` is no folder of this user's alone (it is not a folder, another
// user owns it, or others may write to it); absent when it is. A link is
// followed: where the user moved a folder is theirs to choose.
std::optional<QString> foreignFolderProblem(const QString& path);

// Why files cannot be made in `folder` (the system's words, such as
// "Read-only file system" or "Permission denied"), asked of the folder or of
// its nearest existing parent when it is missing; nothing when they can.
std::optional<QString> writeProblem(const QString& folder);

// Gives an existing folder of this user's that others may reach mode 0700; a
// link is the user's choice of place and is left alone, as is another user's folder.
void closeToOthers(const QString& path);

} // namespace vantle::PrivateFolders
