#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace vantle {

// The files of a folder whose extension is exactly "json", as (file name,
// content) in the folder's listing order, hidden ones included. Only regular
// files of this user's of at most 256 KiB are read, never following a link
// nor blocking (a FIFO is left out); files that cannot be read are left out.
// Absent when the folder cannot be listed, or is not this user's alone
// (another user could write in it).
std::optional<QList<std::pair<QString, QByteArray>>> readJsonFiles(const QString& folder);

} // namespace vantle
