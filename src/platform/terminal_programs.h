#pragma once

#include <QSet>
#include <QString>

namespace vantle::TerminalPrograms {

// The AppleScript runner that reaches Terminal.app and iTerm2:
// "/usr/bin/osascript" unless another path was set; empty where it is no
// executable file (Linux), so that nothing is started for those routes.
QString osascript();
// kitty's program for its remote control: a path that was set, else the
// first existing of /opt/homebrew/bin/kitty, /usr/local/bin/kitty and
// /usr/bin/kitty; empty when there is none.
QString kitty();

// The process names (as the kernel keeps them, cut to 15 bytes) of the
// terminal emulators Linux desktops run, whose children are their shells.
const QSet<QString>& linuxEmulatorNames();
// The name users know a terminal emulator by ("GNOME Terminal" for
// "gnome-terminal-"); a process name not known as an emulator's is kept.
QString emulatorDisplayName(const QString& processName);

// Overrides (settings and tests); an empty path restores the default.
void setOsascript(const QString& path);
void setKitty(const QString& path);

} // namespace vantle::TerminalPrograms
