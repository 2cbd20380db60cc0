#pragma once

#include "services/install_report.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

// Puts the PTY wrapper at ~/.vantle/bin/ptw: a copy of the ptw built beside
// the application when there is one, else a build of the carried source with
// the system's C compiler. ".ptw.hash" records what was installed and the hash
// of the installed program, so an unchanged installation is left alone and a
// program that no longer matches is installed again.
namespace vantle::PtwInstaller {

// The complete C source of ptw, carried inside the application.
QByteArray carriedSource();
// sha256Hex of the carried source.
QString sourceHash();

struct Options {
    QString binFolder;           // empty: ~/.vantle/bin
    QStringList bundleLocations; // the built ptw; the first existing one is used
    QString compiler = QStringLiteral("/usr/bin/cc");
    QByteArray source; // empty: the carried source
};

// The built ptw's places: beside the running application, then the
// installation's program folder.
QStringList defaultBundleLocations();

QCoro::Task<InstallReport> installIfNeeded(Options options);
QCoro::Task<InstallReport> installIfNeeded();

} // namespace vantle::PtwInstaller
