#pragma once

#include <QString>

namespace vantle::Osascript {

// The user default that names another AppleScript runner (a stand-in in tests).
inline constexpr char programPathKey[] = "osascriptPath";
inline constexpr char defaultProgramPath[] = "/usr/bin/osascript";

// The runner's path: the user default when set, else /usr/bin/osascript.
QString programPath();

} // namespace vantle::Osascript
