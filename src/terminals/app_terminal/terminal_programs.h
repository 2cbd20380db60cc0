#pragma once

#include <QString>

namespace vantle::TerminalPrograms {

// The AppleScript runner that reaches Terminal.app and iTerm2: the one the
// user default names (Osascript::programPath, also the tab listings'), else
// "/usr/bin/osascript"; empty where it is no executable file (Linux), so that
// nothing is started for those routes. Whether it is one is looked at when
// the path named changes, not at every call.
QString osascript();
// kitty's program for its remote control: a path that was set, else the
// first existing of /opt/homebrew/bin/kitty, /usr/local/bin/kitty and
// /usr/bin/kitty; empty when there is none.
QString kitty();

// An override (tests); an empty path restores the default.
void setKitty(const QString& path);

} // namespace vantle::TerminalPrograms
