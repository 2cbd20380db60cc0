#pragma once

#include "platform/private_folders.h"

#include <QList>
#include <QString>

#include <optional>

namespace vantle::AppPaths {

// Every path is computed from the environment at each call, so a test that
// moves HOME sees its own folders.

QString homeDirectory();
// Why HOME cannot hold the agent's files (unset, relative, missing, not a
// folder), said for the user; nothing when it can.
std::optional<QString> homeProblem();

// $XDG_DATA_HOME/app.vantle.agent (the support folder: "pairing.json",
// "cmux-settings.json", "keys"); created with mode 0700 by ensureDirectory.
QString supportDirectory();
// The folder of the user's lock: the support folder (created), which goes with
// the state the lock guards (HOME), whatever the runtime folder is.
QString lockDirectory();
// The secret store's files when no Secret Service holds them.
QString secretsDirectory();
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

// The folder steps, for the callers that name them with the paths.
using PrivateFolders::closeToOthers;
using PrivateFolders::ensureDirectory;
using PrivateFolders::foreignFolderProblem;
using PrivateFolders::writeProblem;

struct FolderProblem {
    QString folder;
    QString problem;
};
// The program's folders that exist and are not the user's alone (support,
// secrets, settings, ~/.vantle with its bin, sessions and events, and the
// sessions folder of older installs): another user could plant a pairing, a
// wrapper or a session's socket there, or read secrets.
QList<FolderProblem> foreignFolders();

// Creates the events and settings folders when missing and gives each of the program's own
// folders that exists mode 0700: older versions left some open to all users.
void ensurePrivateFolders();

} // namespace vantle::AppPaths
