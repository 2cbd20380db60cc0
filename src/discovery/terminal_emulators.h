#pragma once

#include <QSet>
#include <QString>

namespace vantle::TerminalEmulators {

// The process names (as the kernel keeps them, cut to 15 bytes) of the
// terminal emulators Linux desktops run, whose children are their shells.
const QSet<QString>& linuxEmulatorNames();
// The name users know a terminal emulator by ("GNOME Terminal" for
// "gnome-terminal-"); a process name not known as an emulator's is kept.
QString emulatorDisplayName(const QString& processName);

} // namespace vantle::TerminalEmulators
