#include "platform/host_info.h"

#include "platform/atomic_file.h"

#include <QList>
#include <QSysInfo>

#include <sys/utsname.h>

namespace vantle::HostInfo {

namespace {

std::optional<QString> readTrimmed(const QString& path) {
    const FileRead read = readWholeFile(path, 64 * 1024);
    if (!read.ok)
        return std::nullopt;
    // Device-tree strings end in a zero byte.
    QString text = QString::fromUtf8(read.data).remove(QChar(0)).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

QString hostName() {
    return QSysInfo::machineHostName();
}

std::optional<QString> parseKeyValueFile(const QByteArray& text, const QString& key) {
    for (const QByteArray& rawLine : text.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.startsWith('#'))
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0 || line.left(eq).trimmed() != key)
            continue;
        QString value = line.mid(eq + 1).trimmed();
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        value.replace("\\\"", "\"").replace("\\\\", "\\");
        if (value.isEmpty())
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::optional<QString> localizedName() {
    const FileRead read = readWholeFile("/etc/machine-info", 64 * 1024);
    if (!read.ok)
        return std::nullopt;
    return parseKeyValueFile(read.data, "PRETTY_HOSTNAME");
}

QString architectureName(const QString& machine) {
    if (machine == "aarch64" || machine == "arm64")
        return "arm64";
    if (machine == "x86_64" || machine == "amd64")
        return "x86_64";
    return machine;
}

QString architecture() {
    struct utsname names {};
    if (::uname(&names) != 0)
        return QSysInfo::currentCpuArchitecture();
    return architectureName(QString::fromLatin1(names.machine));
}

QString osPrettyName() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        const FileRead read = readWholeFile(path, 64 * 1024);
        if (!read.ok)
            continue;
        if (auto name = parseKeyValueFile(read.data, "PRETTY_NAME"))
            return *name;
    }
    return QSysInfo::prettyProductName();
}

std::optional<QString> productName() {
    if (auto name = readTrimmed("/sys/class/dmi/id/product_name"))
        return name;
    return readTrimmed("/sys/firmware/devicetree/base/model");
}

} // namespace vantle::HostInfo
