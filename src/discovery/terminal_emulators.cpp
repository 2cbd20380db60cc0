#include "discovery/terminal_emulators.h"

#include <QHash>

namespace vantle::TerminalEmulators {

namespace {

// GNOME Terminal's shells are children of its server, whose name the kernel
// cuts to "gnome-terminal-"; Terminator and Guake are scripts, named after
// the script.
const QHash<QString, QString>& linuxEmulators() {
    static const QHash<QString, QString> names{{"gnome-terminal-", "GNOME Terminal"},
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
                                               {"kitty", "kitty"},
                                               {"wezterm-gui", "WezTerm"},
                                               {"contour", "Contour"},
                                               {"roxterm", "ROXTerm"},
                                               {"cool-retro-term", "Cool Retro Term"},
                                               {"deepin-terminal", "Deepin Terminal"},
                                               {"io.elementary.t", "Terminal"},
                                               {"blackbox", "Black Box"},
                                               {"tabby", "Tabby"},
                                               {"hyper", "Hyper"},
                                               {"warp-terminal", "Warp"}};
    return names;
}

} // namespace

const QSet<QString>& linuxEmulatorNames() {
    static const QSet<QString> names = [] {
        QSet<QString> keys;
        for (auto it = linuxEmulators().cbegin(); it != linuxEmulators().cend(); ++it)
            keys.insert(it.key());
        return keys;
    }();
    return names;
}

QString emulatorDisplayName(const QString& processName) {
    return linuxEmulators().value(processName, processName);
}

bool isScriptableApplication(const QString& appName) {
    static const QSet<QString> names{"Terminal", "iTerm2", "iTerm", "kitty", "Kitty"};
    return names.contains(appName);
}

} // namespace vantle::TerminalEmulators
