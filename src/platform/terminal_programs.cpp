#include "platform/terminal_programs.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

namespace vantle::TerminalPrograms {

namespace {

QMutex mutex;
QString osascriptOverride;
QString kittyOverride;

} // namespace

QString osascript() {
    QMutexLocker lock(&mutex);
    return osascriptOverride.isEmpty() ? QStringLiteral("/usr/bin/osascript") : osascriptOverride;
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

const QSet<QString>& linuxEmulatorNames() {
    // GNOME Terminal's shells are children of its server, whose name the
    // kernel cuts to "gnome-terminal-"; Terminator and Guake are scripts,
    // named after the script.
    static const QSet<QString> names{"gnome-terminal-",
                                     "kgx",
                                     "ptyxis",
                                     "konsole",
                                     "yakuake",
                                     "xfce4-terminal",
                                     "terminator",
                                     "tilix",
                                     "guake",
                                     "tilda",
                                     "mate-terminal",
                                     "lxterminal",
                                     "qterminal",
                                     "sakura",
                                     "terminology",
                                     "foot",
                                     "footclient",
                                     "alacritty",
                                     "xterm",
                                     "uxterm",
                                     "urxvt",
                                     "urxvtd",
                                     "rxvt",
                                     "st",
                                     "ghostty",
                                     "kitty",
                                     "wezterm-gui",
                                     "contour",
                                     "roxterm",
                                     "cool-retro-term",
                                     "deepin-terminal",
                                     "io.elementary.t",
                                     "blackbox",
                                     "tabby",
                                     "hyper",
                                     "warp-terminal"};
    return names;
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
