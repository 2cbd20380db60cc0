#pragma once

#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace vantle::test {

// The checked-in fixture files of the transcript tests.
inline QString fixturePath(const QString& name) {
    return QStringLiteral(VANTLE_TRANSCRIPT_FIXTURES "/") + name;
}

inline QByteArray fixtureBytes(const QString& name) {
    QFile file(fixturePath(name));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Writes `data` at `path`, making its folders.
inline QString writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(data);
    return path;
}

inline void appendFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Append);
    file.write(data);
}

// One step of a file that grows: `data` written anew, or appended.
inline void writeOrAppend(const QString& path, const QByteArray& data, bool anew) {
    if (anew)
        writeFile(path, data);
    else
        appendFile(path, data);
}

} // namespace vantle::test
