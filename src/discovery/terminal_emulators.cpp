#include "discovery/terminal_emulators.h"

#include <QHash>

#include <iterator>

namespace vantle::TerminalEmulators {

namespace {

struct Emulator {
    const char* process; // as the kernel keeps it, cut to 15 bytes
    const char* display;
    // It answers a remote control at the address its shells are told, and
    // only then do its windows take keys from us.
    bool remoteControl = false;
};

// GNOME Terminal's shells are children of its server, whose name the kernel
// cuts to "gnome-terminal-"; Terminator and Guake are scripts, named after
// the script; wezterm-gui is WezTerm's window process. The capitalised names
// are the same programs' on macOS.
constexpr Emulator kEmulators[] = {
    {"gnome-terminal-", "GNOME Terminal"},
    {"kgx", "Console"},
    {"ptyxis", "Ptyxis"},
    {"konsole", "Konsole"},
    {"yakuake", "Yakuake"},
    {"xfce4-terminal", "Xfce Terminal"},
    {"terminator", "Terminator"},
    {"tilix", "Tilix"},
    {"guake", "Guake"},
    {"tilda", "Tilda"},
    {"mate-terminal", "MATE Terminal"},
    {"lxterminal", "LXTerminal"},
    {"qterminal", "QTerminal"},
    {"sakura", "Sakura"},
    {"terminology", "Terminology"},
    {"foot", "foot"},
    {"footclient", "foot"},
    {"alacritty", "Alacritty"},
    {"xterm", "XTerm"},
    {"uxterm", "UXTerm"},
    {"urxvt", "URxvt"},
    {"urxvtd", "URxvt"},
    {"rxvt", "rxvt"},
    {"st", "st"},
    {"ghostty", "Ghostty"},
    {"kitty", "kitty", true},
    {"wezterm-gui", "WezTerm"},
    {"contour", "Contour"},
    {"roxterm", "ROXTerm"},
    {"cool-retro-term", "Cool Retro Term"},
    {"deepin-terminal", "Deepin Terminal"},
    {"io.elementary.t", "Terminal"},
    {"blackbox", "Black Box"},
    {"tabby", "Tabby"},
    {"hyper", "Hyper"},
    {"warp-terminal", "Warp"},
    {"Ghostty", "Ghostty"},
    {"Alacritty", "Alacritty"},
    {"WezTerm", "WezTerm"},
    {"wezterm", "wezterm"},
    {"Hyper", "Hyper"},
    {"rio", "rio"},
};

const QHash<QString, const Emulator*>& emulators() {
    static const QHash<QString, const Emulator*> byName = [] {
        QHash<QString, const Emulator*> names;
        for (const Emulator& row : kEmulators)
            names.insert(QString::fromLatin1(row.process), &row);
        return names;
    }();
    return byName;
}

} // namespace

const QSet<QString>& emulatorNames() {
    static const QSet<QString> names = [] {
        QSet<QString> keys;
        for (const Emulator& row : kEmulators)
            keys.insert(QString::fromLatin1(row.process));
        return keys;
    }();
    return names;
}

QString emulatorDisplayName(const QString& processName) {
    const Emulator* row = emulators().value(processName);
    return row ? QString::fromLatin1(row->display) : processName;
}

bool answersRemoteControl(const QString& appName) {
    for (const Emulator& row : kEmulators)
        if (row.remoteControl &&
            appName.compare(QLatin1String(row.process), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

const TerminalAppRow& terminalAppRow(TerminalApp app) {
    for (const TerminalAppRow& row : kTerminalApps)
        if (row.app == app)
            return row;
    return kTerminalApps[0]; // never: every application has its row
}

QString terminalAppName(TerminalApp app) {
    return QString::fromLatin1(terminalAppRow(app).name);
}

const TerminalAppRow* terminalAppNamed(const QString& appName) {
    for (const TerminalAppRow& row : kTerminalApps)
        if (appName == QLatin1String(row.name) ||
            (row.otherName && appName == QLatin1String(row.otherName)))
            return &row;
    return nullptr;
}

bool isScriptableApplication(const QString& appName) {
    // An emulator answers by its remote control.
    const TerminalAppRow* row = terminalAppNamed(appName);
    return (row && row->scripted) || answersRemoteControl(appName);
}

} // namespace vantle::TerminalEmulators
