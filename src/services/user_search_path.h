#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

// The search path the user's own shells have, where programs they installed
// for themselves (pyenv, Homebrew, Nix, a virtual environment) are found.
namespace vantle::UserSearchPath {

// True when `searchPath` holds nothing but the system's standard program
// folders: what a desktop session hands a program it starts, before the
// user's shell start-up files have added their own.
bool isSystemOnly(const QString& searchPath);

// The PATH value in the output of `env -0`, which the shell's start-up files
// may have preceded with text of their own; nothing when there is none.
std::optional<QString> fromEnvironmentDump(const QByteArray& dump);

// A search path and, when the login shell was asked and gave none, why:
// "the login shell /bin/bash did not answer within 10 s".
struct Lookup {
    QString path;
    QString failure;
};

// `ownPath` itself, unless it is only the system's folders: then the PATH of
// a login shell of the user's (`shell`) started for this, or `ownPath` when
// that shell gives none within `limit`. The shell runs in a session of its
// own, and nothing it started is left running when it ends.
QCoro::Task<QString> resolve(QString ownPath, QString shell,
                             std::chrono::milliseconds limit = std::chrono::seconds(10));
// The same, saying why the login shell gave no path.
QCoro::Task<Lookup> lookUp(QString ownPath, QString shell,
                           std::chrono::milliseconds limit = std::chrono::seconds(10));
// The same for this process's PATH and the user's shell ($SHELL).
QCoro::Task<QString> resolve();
QCoro::Task<Lookup> lookUp();

} // namespace vantle::UserSearchPath
