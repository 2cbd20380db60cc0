#include "support/temp_home.h"

#include <QDir>
#include <cstdlib>
#include <sys/stat.h>

namespace vantle::test {
namespace {

const char* const kVariables[] = {"HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                  "XDG_CACHE_HOME", "XDG_STATE_HOME",  "XDG_RUNTIME_DIR",
                                  "TMUX_TMPDIR"};

void pointAt(const QString& root) {
    QDir(root).mkpath(".config");
    QDir(root).mkpath(".local/share");
    QDir(root).mkpath(".cache");
    QDir(root).mkpath(".local/state");
    QDir(root).mkpath("run");
    QFile::setPermissions(root + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (root + "/.local/share").toUtf8());
    qputenv("XDG_CACHE_HOME", (root + "/.cache").toUtf8());
    qputenv("XDG_STATE_HOME", (root + "/.local/state").toUtf8());
    qputenv("XDG_RUNTIME_DIR", (root + "/run").toUtf8());
    qputenv("TMUX_TMPDIR", (root + "/run").toUtf8());
}

} // namespace

ScopedHome::ScopedHome() {
    for (const char* name : kVariables)
        saved_.append({name, qgetenv(name)});
    pointAt(dir_.path());
}

ScopedHome::~ScopedHome() {
    for (const auto& [name, value] : saved_)
        qputenv(name.constData(), value);
}

int fileMode(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return static_cast<int>(info.st_mode & 0777);
}

void isolateProcessHome() {
    static QTemporaryDir processHome;
    pointAt(processHome.path());
    qunsetenv("TMUX");
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    // Set, not removed: without an address libdbus and GLib start a session
    // bus through the X display a test gives its agent (dbus-launch
    // --autolaunch), and the desktop's keyring with it. Every program the
    // tests start inherits this; a test that needs a bus starts its own.
    qputenv("DBUS_SESSION_BUS_ADDRESS", kNoSessionBus);
}

} // namespace vantle::test
