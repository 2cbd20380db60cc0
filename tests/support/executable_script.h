#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace vantle::test {

// An executable script named `name` in `folder`, as a fake agent or program
// stands where discovery looks; its path, or nothing when it cannot be written.
inline QString writeExecutableScript(const QString& folder, const QString& name,
                                     const QByteArray& script) {
    const QString path = folder + "/" + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(script);
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace vantle::test
