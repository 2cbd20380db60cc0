#pragma once

#include "protocol/wire_record.h"

#include <QString>
#include <QUuid>
#include <optional>

namespace vantle {

// "file_changed": a file change awaiting the phone's approval.
struct WireFileChanged {
    QUuid changeID;
    std::optional<QUuid> sessionID;
    QString path;
    QString relativePath;
    QString kind; // "created", "modified", "deleted" or "renamed"
    std::optional<QString> diff;
    qint64 addedLines = 0;
    qint64 removedLines = 0;
    double ts = 0; // seconds since 1970

    static constexpr auto wireFields() {
        using R = WireFileChanged;
        return std::tuple{wireField("changeID", &R::changeID),
                          wireField("sessionID", &R::sessionID),
                          wireField("path", &R::path),
                          wireField("relativePath", &R::relativePath),
                          wireField("kind", &R::kind),
                          wireField("diff", &R::diff),
                          wireField("addedLines", &R::addedLines),
                          wireField("removedLines", &R::removedLines),
                          wireField("ts", &R::ts)};
    }
    bool operator==(const WireFileChanged&) const = default;
};

} // namespace vantle
