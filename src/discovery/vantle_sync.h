#pragma once

#include "runtime/clock.h"

#include <QHash>
#include <QString>

#include <optional>

namespace vantle {

// A shared-session record: pins an agent running in a folder to its session
// id, transcript and title.
struct VantleSyncRecord {
    QString agent;
    std::optional<QString> sessionID;
    std::optional<QString> transcriptPath;
    QString cwd;
    std::optional<QString> title;
    double ts = 0;

    // Absent unless `json` is an object with "agent", "cwd" (texts) and "ts"
    // (a number), and any optional member present is a text or null.
    static std::optional<VantleSyncRecord> decode(const QByteArray& json);
    bool operator==(const VantleSyncRecord&) const = default;
};

// Reads the shared-session records of ~/.vantle/sessions, keeping what it
// found for 1.5 s. Main thread.
class VantleSync {
public:
    static VantleSync& shared();

    // The record of an agent kind in a working directory, after rescanning a
    // stale cache.
    std::optional<VantleSyncRecord> record(const QString& agent, const QString& sessionID);
    void refreshIfStale();

    static constexpr Duration ttl{1500};

private:
    QHash<QString, VantleSyncRecord> pins_; // key: agent + "|" + cwd
    std::optional<MonotonicTime> lastScan_;
};

} // namespace vantle
