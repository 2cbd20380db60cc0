#include "systemtext/host_text.h"

#include <QList>

namespace vantle::HostText {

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

QString architectureName(const QString& machine) {
    if (machine == "aarch64" || machine == "arm64")
        return "arm64";
    if (machine == "x86_64" || machine == "amd64")
        return "x86_64";
    return machine;
}

} // namespace vantle::HostText
