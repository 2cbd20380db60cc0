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
// Whether the terminal application of that name (as its reports carry it)
// takes keys from us by script or remote control: Terminal and iTerm2
// through AppleScript, kitty through its remote control.
bool isScriptableApplication(const QString& appName);

} // namespace vantle::TerminalEmulators
