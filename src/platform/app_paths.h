#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace vantle::AppPaths {

// Every path is computed from the environment at each call, so a test that
// moves HOME sees its own folders.

QString homeDirectory();

// $XDG_DATA_HOME/app.vantle.agent (the support folder: "pairing.json",
// "cmux-settings.json", "keys"); created with mode 0700 by ensureDirectory.
QString supportDirectory();
// $XDG_CONFIG_HOME/app.vantle.agent (user defaults).
QString configDirectory();
QString userDefaultsFile();

// ~/.vantle and its parts.
QString vantleDirectory();
QString vantleBinDirectory();
QString vantleSessionsDirectory();
QString vantleEventsDirectory();
// Manifests of older installs are still read from here.
QString legacySessionsDirectory();

// Creates `path` and its parents when missing, each with mode 0700, and gives
// `path` mode 0700. False when it cannot be created, or is another user's.
bool ensureDirectory(const QString& path);

// Why `path` is no folder of this user's alone (it is not a folder, another
// user owns it, or others may write to it); absent when it is. A link is
// followed: where the user moved a folder is theirs to choose.
std::optional<QString> foreignFolderProblem(const QString& path);

struct FolderProblem {
    QString folder;
    QString problem;
};
// The program's folders (support, settings, ~/.vantle) that exist and are not
// the user's alone: another user could plant a pairing or read secrets there.
QList<FolderProblem> foreignFolders();

// Why files cannot be made in `folder` (the system's words, such as
// "Read-only file system" or "Permission denied"), asked of the folder or of
// its nearest existing parent when it is missing; nothing when they can.
std::optional<QString> writeProblem(const QString& folder);

// Creates the events and settings folders when missing and gives each of the program's own
// folders that exists mode 0700: older versions left some open to all users.
void ensurePrivateFolders();

} // namespace vantle::AppPaths
