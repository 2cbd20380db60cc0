#include "platform/terminal_programs.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace vantle::TerminalPrograms {

namespace {

QMutex mutex;
QString osascriptOverride;
QString kittyOverride;

} // namespace

QString osascript() {
    QString path;
    {
        QMutexLocker lock(&mutex);
        path =
            osascriptOverride.isEmpty() ? QStringLiteral("/usr/bin/osascript") : osascriptOverride;
    }
    const QFileInfo program(path);
    return program.isFile() && program.isExecutable() ? path : QString();
}

QString kitty() {
    {
        QMutexLocker lock(&mutex);
        if (!kittyOverride.isEmpty())
            return QFileInfo(kittyOverride).isFile() ? kittyOverride : QString();
    }
    for (const char* path : {"/opt/homebrew/bin/kitty", "/usr/local/bin/kitty", "/usr/bin/kitty"}) {
        if (QFileInfo(QString::fromLatin1(path)).isFile())
            return QString::fromLatin1(path);
    }
    return {};
}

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

void setOsascript(const QString& path) {
    QMutexLocker lock(&mutex);
    osascriptOverride = path;
}

void setKitty(const QString& path) {
    QMutexLocker lock(&mutex);
    kittyOverride = path;
}

} // namespace vantle::TerminalPrograms
