#include "ptw_fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <sys/stat.h>

namespace vantle::test {

PtySpawnOptions PtwTest::ptw(std::vector<std::string> args) {
    PtySpawnOptions options;
    options.program = PTW_PATH;
    options.args = std::move(args);
    return options;
}

void PtwTest::startReady(PtyHarness& term, const PtySpawnOptions& options) {
    ASSERT_TRUE(term.spawn(options)) << term.error();
    ASSERT_TRUE(term.waitForText("ready")) << "output so far: " << term.output();
}

QStringList PtwTest::manifestPathsIn(const QString& folder) {
    QStringList paths;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({"*.json"}, QDir::Files | QDir::Hidden))
        paths << dir.filePath(name);
    return paths;
}

QJsonObject PtwTest::onlyManifest() const {
    const QStringList paths = manifestPaths();
    EXPECT_EQ(paths.size(), 1) << paths.join(", ").toStdString();
    if (paths.size() != 1)
        return {};
    QJsonParseError error;
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromStdString(readFile(paths.first())), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    return doc.object();
}

std::string PtwTest::readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

bool PtwTest::exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace vantle::test
