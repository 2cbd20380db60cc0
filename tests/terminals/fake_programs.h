#pragma once

#include "appinfo/osascript_path.h"
#include "appinfo/user_defaults.h"
#include "terminals/app_terminal/terminal_programs.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

namespace vantle::test {

// Scripted stand-ins for osascript and kitty, installed as the terminal
// programs for as long as the object lives. Each run is recorded in its own
// file (its arguments, NUL-separated, and for kitty its standard input); the
// reply is the content of a file the test writes, chosen by what was asked.
// The runner is named by the user default, so the test runs in a temporary HOME.
class FakeTerminalPrograms {
public:
    explicit FakeTerminalPrograms(const QString& folder) : dir_(folder) {
        QDir().mkpath(dir_ + "/calls");
        write("osascript", R"(#!/bin/sh
d=DIR; n=$(ls "$d/calls" | wc -l)
for a in "$@"; do printf '%s\0' "$a"; done > "$d/calls/$n-osascript"
case "$2" in
  *"contents of t"*) r=terminal-contents ;;
  *"text of s"*) r=iterm-text ;;
  *"history of theTab"*) r=terminal-history ;;
  *"content of theSession"*) r=iterm-contents ;;
  *"do script"*) r=terminal-do ;;
  *"write text"*) r=iterm-write ;;
esac
[ -f "$d/$r" ] && cat "$d/$r"
exit 0
)");
        write("kitty", R"(#!/bin/sh
d=DIR; n=$(ls "$d/calls" | wc -l)
for a in "$@"; do printf '%s\0' "$a"; done > "$d/calls/$n-kitty"
cat > "$d/calls/$n-kitty-stdin"
case " $* " in
  *" ls "*) [ -f "$d/kitty-ls" ] && cat "$d/kitty-ls" ;;
  *" get-text "*) [ -f "$d/kitty-text" ] && cat "$d/kitty-text" ;;
esac
exit 0
)");
        UserDefaults().setString(Osascript::programPathKey, dir_ + "/osascript");
        TerminalPrograms::setKitty(dir_ + "/kitty");
    }
    ~FakeTerminalPrograms() {
        UserDefaults().remove(Osascript::programPathKey);
        TerminalPrograms::setKitty({});
    }

    // The reply to a kind of request ("terminal-contents", "kitty-ls", ...).
    void reply(const QString& kind, const QByteArray& text) const {
        QFile file(dir_ + "/" + kind);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(text);
    }
    void noReply(const QString& kind) const { QFile::remove(dir_ + "/" + kind); }

    struct Call {
        QString program;
        QStringList args;
        QByteArray input;
    };
    // Every run so far, in order.
    QList<Call> calls() const {
        QDir calls(dir_ + "/calls");
        QStringList names = calls.entryList({"*-osascript", "*-kitty"}, QDir::Files);
        std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
            return a.section('-', 0, 0).toInt() < b.section('-', 0, 0).toInt();
        });
        QList<Call> all;
        for (const QString& name : names) {
            Call call;
            call.program = name.section('-', 1);
            const QByteArray raw = read(calls.filePath(name));
            for (const QByteArray& arg : raw.split('\0'))
                call.args << QString::fromUtf8(arg);
            call.args.removeLast(); // after the last NUL
            call.input = read(calls.filePath(name + "-stdin"));
            all << call;
        }
        return all;
    }
    void clearCalls() const {
        QDir(dir_ + "/calls").removeRecursively();
        QDir().mkpath(dir_ + "/calls");
    }

private:
    void write(const QString& name, QString script) const {
        QFile file(dir_ + "/" + name);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(script.replace("DIR", "'" + dir_ + "'").toUtf8());
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    static QByteArray read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString dir_;
};

} // namespace vantle::test
