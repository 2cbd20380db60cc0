#pragma once

#include "protocol/wire_chat.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

struct sqlite3;

namespace vantle {

class ProcessTable;

// OpenCode keeps its sessions, messages and message parts in an SQLite
// database of its own. Every call opens its own read-only connection and
// closes it again; nothing is cached and nothing is ever written.
namespace OpenCodeDatabase {

inline constexpr int kBusyTimeoutMs = 300;

struct Closer {
    void operator()(sqlite3* db) const;
};
using Connection = std::unique_ptr<sqlite3, Closer>;

// The first existing of ~/.local/share/opencode/opencode.db and
// ~/.opencode/opencode.db.
std::optional<QString> databasePath();

// Read-only, with the busy timeout set; none when the file cannot be opened.
Connection open(const QString& path);

// The OpenCode session of `cwd`: the newest one updated since the newest
// "opencode" process in that folder started, or without such a process the
// newest of the folder.
std::optional<QString> sessionID(const QString& cwd, const QString& databasePath);

// The start (whole seconds since 1970) of the newest process named "opencode"
// (in any case) whose current folder is `cwd`.
std::optional<double> newestOpenCodeStart(const QString& cwd, const ProcessTable& table);
QString processCwdTrimmed(qint32 pid, const ProcessTable& table);

// The database when it holds a session of `cwd`.
std::optional<QString> databasePathForCwd(const QString& cwd);

QList<WireChatMessage> transcript(const QString& sessionID, const QString& databasePath);
std::optional<QString> model(const QString& cwd);

// The transcript built from rows already read: messages as (id, data) and
// parts as (message id, data), both oldest first.
struct Row {
    QByteArray key;
    QByteArray data;
};
QList<WireChatMessage> transcriptOfRows(const QList<Row>& messages, const QList<Row>& parts);

} // namespace OpenCodeDatabase

} // namespace vantle
