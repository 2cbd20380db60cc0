#include "services/ptw_installer.h"

#include "appinfo/app_paths.h"
#include "platform/atomic_file.h"
#include "platform/command_runner.h"
#include "services/embedded_texts.h"
#include "services/user_files.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <cstddef>
#include <cstdio>

namespace vantle::PtwInstaller {

namespace {

constexpr qint64 kProgramLimit = 64 * 1024 * 1024;
constexpr auto kCompileLimit = std::chrono::minutes(2);

struct Plan {
    QString tag;          // "bundle:<hash>" or "src:<hash>"
    QByteArray bundle;    // the bundled program, when there is one
    bool current = false; // the installation matches: nothing to do
};

QString hashFileText(const QString& tag, const QString& programHash) {
    return tag + QStringLiteral(" ptw:") + programHash;
}

Plan plan(const Options& options) {
    Plan result;
    for (const QString& location : options.bundleLocations) {
        if (const auto bytes = readUserFile(location, kProgramLimit)) {
            result.bundle = *bytes;
            break;
        }
    }
    result.tag = result.bundle.isEmpty() ? QStringLiteral("src:") + sha256Hex(options.source)
                                         : QStringLiteral("bundle:") + sha256Hex(result.bundle);
    const QDir dir(options.binFolder);
    const auto stored = readUserFile(dir.filePath(QStringLiteral(".ptw.hash")), 4096);
    const auto installed = readUserFile(dir.filePath(QStringLiteral("ptw")), kProgramLimit);
    result.current = stored && installed &&
                     QString::fromUtf8(*stored) == hashFileText(result.tag, sha256Hex(*installed));
    return result;
}

// A private folder inside the bin folder: what is made there can be renamed
// into place in one step, and nobody else can reach it meanwhile.
std::unique_ptr<QTemporaryDir> privateFolder(const QString& binFolder) {
    auto dir =
        std::make_unique<QTemporaryDir>(QDir(binFolder).filePath(QStringLiteral(".ptw-XXXXXX")));
    if (!dir->isValid())
        return nullptr;
    QFile::setPermissions(dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return dir;
}

// Makes `built` executable and renames it over ptw, then records the tag.
QString placeProgram(const QString& built, const QString& binFolder, const QString& tag) {
    const auto bytes = readUserFile(built, kProgramLimit);
    if (!bytes || !bytes->startsWith("\x7f"
                                     "ELF"))
        return QStringLiteral("the built ptw is not a program");
    constexpr QFileDevice::Permissions kProgram = QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ExeOwner | QFile::ReadGroup |
                                                  QFile::ExeGroup | QFile::ReadOther |
                                                  QFile::ExeOther;
    if (!QFile::setPermissions(built, kProgram))
        return QStringLiteral("ptw could not be made executable");
    const QDir dir(binFolder);
    const QString target = dir.filePath(QStringLiteral("ptw"));
    if (!renameOver(built, target))
        return QStringLiteral("ptw could not be put in place");
    // The tag goes last, so a failed installation is tried again next time.
    if (!writeFileAtomically(dir.filePath(QStringLiteral(".ptw.hash")),
                             hashFileText(tag, sha256Hex(*bytes)).toUtf8(), 0644))
        return QStringLiteral("~/.vantle/bin/.ptw.hash could not be written");
    return {};
}

QString copyBundle(const QByteArray& bundle, const QString& binFolder, const QString& tag) {
    const auto folder = privateFolder(binFolder);
    if (!folder)
        return QStringLiteral("no private folder for the copy");
    const QString copy = folder->filePath(QStringLiteral("ptw"));
    if (!writeFileAtomically(copy, bundle, 0700))
        return QStringLiteral("the bundled ptw could not be copied");
    return placeProgram(copy, binFolder, tag);
}

} // namespace

QByteArray carriedSource() {
    return QByteArray(embedded::ptw_c, qsizetype(embedded::ptw_c_size));
}

QString sourceHash() {
    return sha256Hex(carriedSource());
}

QStringList defaultBundleLocations() {
    QStringList locations;
    if (QCoreApplication::instance())
        locations.append(
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("ptw")));
#ifdef VANTLE_INSTALL_BINDIR
    locations.append(QDir(QStringLiteral(VANTLE_INSTALL_BINDIR)).filePath(QStringLiteral("ptw")));
#endif
    return locations;
}

QCoro::Task<InstallReport> installIfNeeded(Options options) {
    InstallReport report;
    if (options.binFolder.isEmpty())
        options.binFolder = AppPaths::vantleBinDirectory();
    if (options.source.isEmpty())
        options.source = carriedSource();
    AppPaths::ensureDirectory(options.binFolder);

    QFuture<Plan> planned = QtConcurrent::run([options] { return plan(options); });
    const Plan found = co_await planned;
    if (found.current)
        co_return report;

    if (!found.bundle.isEmpty()) {
        const QByteArray bundle = found.bundle;
        const QString bin = options.binFolder, tag = found.tag;
        QFuture<QString> copied =
            QtConcurrent::run([bundle, bin, tag] { return copyBundle(bundle, bin, tag); });
        const QString problem = co_await copied;
        if (problem.isEmpty())
            co_return report;
        // A failed copy falls back to building from source.
    }

    // The source beside the program shows what was built.
    const QString binFolder = options.binFolder;
    const QByteArray source = options.source;
    QFuture<std::shared_ptr<QTemporaryDir>> prepared = QtConcurrent::run([binFolder, source] {
        writeFileAtomically(QDir(binFolder).filePath(QStringLiteral("ptw.c")), source, 0644);
        auto dir = privateFolder(binFolder);
        if (dir && !writeFileAtomically(dir->filePath(QStringLiteral("ptw.c")), source, 0600))
            dir.reset();
        return std::shared_ptr<QTemporaryDir>(std::move(dir));
    });
    const std::shared_ptr<QTemporaryDir> folder = co_await prepared;
    if (!folder) {
        const QString cause =
            AppPaths::writeProblem(binFolder).value_or(QStringLiteral("it cannot be written"));
        report.fail(QStringLiteral("ptw is not installed: no private folder to build it in could "
                                   "be made in %1 (%2); make that folder writable for you and "
                                   "start the agent again")
                        .arg(binFolder, cause.left(1).toLower() + cause.mid(1)));
        co_return report;
    }
    const QString built = folder->filePath(QStringLiteral("ptw"));
    // A clean environment: nothing of ours (or of a caller's) steers the compiler.
    QMap<QString, QString> environment{{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")},
                                       {QStringLiteral("LC_ALL"), QStringLiteral("C")},
                                       {QStringLiteral("TMPDIR"), folder->path()}};
    QStringList args{QStringLiteral("-O2"), QStringLiteral("-o"), built,
                     folder->filePath(QStringLiteral("ptw.c"))};
    QCoro::Task<CommandResult> compiling =
        runCommand(options.compiler, args, folder->path(), environment, kCompileLimit);
    const CommandResult compiled = co_await std::move(compiling);
    if (!compiled.ok) {
        report.fail(QStringLiteral("ptw is not installed: %1 could not build it (is a C compiler "
                                   "installed?)")
                        .arg(options.compiler));
        co_return report;
    }
    const QString tag = found.tag;
    QFuture<QString> placed =
        QtConcurrent::run([built, binFolder, tag] { return placeProgram(built, binFolder, tag); });
    const QString problem = co_await placed;
    if (!problem.isEmpty())
        report.fail(QStringLiteral("ptw is not installed: %1").arg(problem));
    co_return report;
}

QCoro::Task<InstallReport> installIfNeeded() {
    Options options;
    options.bundleLocations = defaultBundleLocations();
    QCoro::Task<InstallReport> installing = installIfNeeded(std::move(options));
    co_return co_await std::move(installing);
}

} // namespace vantle::PtwInstaller
