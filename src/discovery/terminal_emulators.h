#pragma once

#include <QSet>
#include <QString>

namespace vantle::TerminalEmulators {

// The process names (as the kernel keeps them, cut to 15 bytes) of the
// terminal emulators, whose children are their shells.
const QSet<QString>& emulatorNames();
// The name users know a terminal emulator by ("GNOME Terminal" for
// "gnome-terminal-"); a process name not known as an emulator's is kept.
QString emulatorDisplayName(const QString& processName);
// Whether the emulator of this application name (any case) answers a remote
// control: its shells are then asked whether it takes keys from us.
bool answersRemoteControl(const QString& appName);
// Whether the terminal application of that name (as its reports carry it)
// takes keys from us by script or remote control: Terminal and iTerm2
// through AppleScript, kitty through its remote control.
bool isScriptableApplication(const QString& appName);

} // namespace vantle::TerminalEmulators
