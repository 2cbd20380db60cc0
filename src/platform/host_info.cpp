#include "platform/host_info.h"

#include "platform/atomic_file.h"
#include "systemtext/host_text.h"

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

std::optional<QString> localizedName() {
    const FileRead read = readWholeFile("/etc/machine-info", 64 * 1024);
    if (!read.ok)
        return std::nullopt;
    return HostText::parseKeyValueFile(read.data, "PRETTY_HOSTNAME");
}

QString architecture() {
    struct utsname names {};
    if (::uname(&names) != 0)
        return QSysInfo::currentCpuArchitecture();
    return HostText::architectureName(QString::fromLatin1(names.machine));
}

QString osPrettyName() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        const FileRead read = readWholeFile(path, 64 * 1024);
        if (!read.ok)
            continue;
        if (auto name = HostText::parseKeyValueFile(read.data, "PRETTY_NAME"))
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
