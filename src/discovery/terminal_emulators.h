#pragma once

#include <QSet>
#include <QString>

namespace vantle::TerminalEmulators {

// The terminal applications known by name rather than by an emulator's
// process: a switch over them has no default, so a new one is placed
// wherever an application is told apart.
enum class TerminalApp { terminal, iTerm, cmux };

struct TerminalAppRow {
    TerminalApp app;
    // The name its reports carry, and the name AppleScript and System Events
    // know it by.
    const char* name;
    // Another name its reports may carry (an older release's); or null.
    const char* otherName;
    // Its tabs are listed and read by AppleScript, and take our keys.
    bool scripted;
};

inline constexpr TerminalAppRow kTerminalApps[] = {
    {TerminalApp::terminal, "Terminal", nullptr, true},
    {TerminalApp::iTerm, "iTerm2", "iTerm", true},
    {TerminalApp::cmux, "cmux", nullptr, false},
};

namespace TerminalAppRows {
consteval bool everyAppHasOneRow() {
    for (int app = 0; app <= int(TerminalApp::cmux); ++app) {
        int rows = 0;
        for (const TerminalAppRow& row : kTerminalApps)
            rows += int(row.app) == app;
        if (rows != 1)
            return false;
    }
    return true;
}
} // namespace TerminalAppRows
static_assert(TerminalAppRows::everyAppHasOneRow(), "each TerminalApp needs one row");

// The application's row.
const TerminalAppRow& terminalAppRow(TerminalApp app);
// The name an application's reports carry ("iTerm2").
QString terminalAppName(TerminalApp app);
// The row of the application that name (or its other name) is, in the same
// letter case; null for any other name.
const TerminalAppRow* terminalAppNamed(const QString& appName);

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
// takes keys from us by script or remote control: the scripted rows of
// kTerminalApps through AppleScript, kitty through its remote control.
bool isScriptableApplication(const QString& appName);

} // namespace vantle::TerminalEmulators
