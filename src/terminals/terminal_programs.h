#pragma once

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

// Overrides (settings and tests); an empty path restores the default.
void setOsascript(const QString& path);
void setKitty(const QString& path);

} // namespace vantle::TerminalPrograms
