#pragma once

#include "services/install_report.h"

#include <QString>
#include <QStringList>

// The managed block that runs the coding agents under ptw in the user's shells.
// Every function takes the home folder so tests can point it at a
// temporary one.
namespace vantle::ShellIntegration {

inline constexpr auto startMarker = "# vantle-shell-integration";
inline constexpr auto endMarker = "# vantle-shell-integration-end";

enum class Family { posix, fish, nushell };

Family familyOf(const QString& rcPath);

// The existing start-up files under `home`, in a fixed order.
QStringList rcFiles(const QString& home);

// The whole managed block for a start-up file: a line break, the start marker,
// the body of the file's shell family and the end marker with its line break.
QString block(const QString& rcPath);
QString block(Family family);

// The text without managed blocks, as it was before the block was appended,
// with what the user appended after it on lines of their own. A line that
// begins with the end marker ends a block; what follows the marker on it is
// the user's. A start marker that no end marker follows (before the next
// start marker) loses only its own line.
QString stripBlock(const QString& text);

// Adds or refreshes the block in every existing start-up file, then writes the
// command files.
InstallReport install(const QString& home);
// The wrapped names the user defines as a function or an alias of their own
// in the start-up files (or fish's function folder), each with where:
// "claude (~/.bashrc)". The block leaves these unwrapped.
QStringList ownDefinitions(const QString& home);
// Removes the blocks from every existing start-up file.
InstallReport uninstall(const QString& home);

} // namespace vantle::ShellIntegration
