#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace vantle::HostText {

// The value of `key` in a text of KEY=value lines (/etc/os-release,
// /etc/machine-info): comment lines skipped, one pair of matching quotes
// taken off, \" and \\ unescaped. Absent when the key is missing or empty.
std::optional<QString> parseKeyValueFile(const QByteArray& text, const QString& key);

// The phone's name for the kernel's machine name: "arm64" for aarch64,
// "x86_64" for amd64, any other as it is.
QString architectureName(const QString& machine);

} // namespace vantle::HostText
