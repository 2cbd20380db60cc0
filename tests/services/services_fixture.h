#pragma once

#include "support/temp_home.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QString>

#include <optional>
#include <sys/stat.h>

namespace vantle::test {

inline QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

inline void writeAll(const QString& path, const QByteArray& bytes, int mode = 0644) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
}

// The inode of a file: a file replaced by a write gets a new one.
inline ino_t inodeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_ino;
}

// Runs the tests of this binary that `filter` selects as the user nobody,
// with `environment` added; their output, or nothing when they failed.
// Root only (setpriv must be able to switch).
inline std::optional<QString> runAsNobody(const QString& filter,
                                          const QMap<QString, QString>& environment = {}) {
    QProcess run;
    QProcessEnvironment added = QProcessEnvironment::systemEnvironment();
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        added.insert(it.key(), it.value());
    run.setProcessEnvironment(added);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start("/usr/bin/setpriv",
              {"--reuid=65534", "--regid=65534", "--clear-groups",
               QFileInfo("/proc/self/exe").symLinkTarget(), "--gtest_filter=" + filter});
    if (!run.waitForFinished(300000))
        return std::nullopt;
    const QString output = QString::fromUtf8(run.readAll());
    EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ]")) << output.toStdString();
    EXPECT_FALSE(output.contains("[  SKIPPED ]")) << output.toStdString();
    return output;
}

} // namespace vantle::test
