#include "transcripts/open_code_database.h"

#include "discovery/agent_kind.h"
#include "platform/process_table.h"
#include "transcripts/tool_name.h"
#include "transcripts/transcripts_log.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <sqlite3.h>

namespace vantle {

namespace OpenCodeDatabase {

namespace {

constexpr const char* kSessionStatement =
    "SELECT id, directory, time_updated FROM session ORDER BY time_updated DESC LIMIT 80;";
constexpr const char* kModelStatement =
    "SELECT data FROM message WHERE session_id = ? ORDER BY time_created DESC LIMIT 8;";
constexpr const char* kMessageStatement =
    "SELECT id, data FROM message WHERE session_id = ? ORDER BY time_created ASC;";
constexpr const char* kPartStatement =
    "SELECT message_id, data FROM part WHERE session_id = ? ORDER BY time_created ASC;";

struct Finalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

// The statement, with `parameter` bound as its first parameter when given.
Statement prepare(sqlite3* db, const char* text, const std::optional<QString>& parameter = {}) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, text, -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return nullptr;
    }
    Statement statement(raw);
    if (parameter) {
        const QByteArray bytes = parameter->toUtf8();
        if (sqlite3_bind_text(raw, 1, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT) !=
            SQLITE_OK)
            return nullptr;
    }
    return statement;
}

std::optional<QByteArray> columnText(sqlite3_stmt* statement, int column) {
    const auto* text = sqlite3_column_text(statement, column);
    if (!text)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char*>(text), sqlite3_column_bytes(statement, column));
}

// Steps while rows come; busy after the timeout or an error ends the reading
// with what was read so far.
template <typename Visit> void eachRow(sqlite3_stmt* statement, Visit visit) {
    while (sqlite3_step(statement) == SQLITE_ROW)
        visit(statement);
}

std::optional<QJsonObject> jsonObject(const QByteArray& data) {
    const QJsonDocument doc = QJsonDocument::fromJson(data);
    return doc.isObject() ? std::optional(doc.object()) : std::nullopt;
}

QString trimmedDirectory(QString path) {
    if (path.endsWith(u'/'))
        path.chop(1);
    return path;
}

std::optional<QString> sessionIDIn(sqlite3* db, const QString& cwd) {
    const Statement statement = prepare(db, kSessionStatement);
    if (!statement)
        return std::nullopt;
    const QString wanted = trimmedDirectory(cwd);
    struct Match {
        QString id;
        double updated;
    };
    QList<Match> matches;
    eachRow(statement.get(), [&](sqlite3_stmt* row) {
        const auto id = columnText(row, 0);
        const auto directory = columnText(row, 1);
        if (!id || !directory)
            return;
        if (trimmedDirectory(QString::fromUtf8(*directory)) == wanted)
            matches.append({QString::fromUtf8(*id), sqlite3_column_double(row, 2) / 1000});
    });
    const std::optional<double> start = newestOpenCodeStart(wanted, ProcessTable::current());
    if (!start)
        return matches.isEmpty() ? std::nullopt : std::optional(matches.first().id);
    for (const Match& match : matches) {
        if (match.updated >= *start)
            return match.id;
    }
    return std::nullopt;
}

WireChatBlock toolBlock(const QJsonObject& part) {
    WireChatBlock block;
    block.type = QStringLiteral("tool");
    const QJsonValue tool = part.value(QLatin1String("tool"));
    block.toolName =
        tool.isString() ? capitalisedToolName(tool.toString()) : QStringLiteral("Tool");
    block.isError = false;
    const QJsonValue stateValue = part.value(QLatin1String("state"));
    if (!stateValue.isObject())
        return block;
    const QJsonObject state = stateValue.toObject();
    const QJsonValue input = state.value(QLatin1String("input"));
    if (input.isObject()) {
        for (const char* key :
             {"command", "filePath", "file_path", "path", "pattern", "query", "url"}) {
            const QJsonValue value = input.toObject().value(QLatin1String(key));
            if (value.isString() && !value.toString().isEmpty()) {
                block.toolTarget = value.toString();
                break;
            }
        }
    }
    const QJsonValue output = state.value(QLatin1String("output"));
    const QJsonValue metadata = state.value(QLatin1String("metadata"));
    if (output.isString())
        block.result = output.toString();
    else if (metadata.isObject() && metadata.toObject().value(QLatin1String("output")).isString())
        block.result = metadata.toObject().value(QLatin1String("output")).toString();
    const QJsonValue status = state.value(QLatin1String("status"));
    block.isError = status.isString() && status.toString() == QLatin1String("error");
    return block;
}

} // namespace

void Closer::operator()(sqlite3* db) const {
    sqlite3_close(db);
}

std::optional<QString> databasePath() {
    for (const char* relative : {".local/share/opencode/opencode.db", ".opencode/opencode.db"}) {
        const QString path = QDir::home().filePath(QLatin1String(relative));
        if (QFileInfo(path).isFile())
            return path;
    }
    return std::nullopt;
}

Connection open(const QString& path) {
    // Read-only by flag and the plain path: the file is OpenCode's, and a path
    // spliced into a URI could carry query parameters of its own.
    sqlite3* raw = nullptr;
    const QByteArray bytes = QFile::encodeName(path);
    const int status = sqlite3_open_v2(bytes.constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    Connection db(raw);
    if (status != SQLITE_OK) {
        qCDebug(lcTranscripts) << "OpenCode database could not be opened:" << status;
        return nullptr;
    }
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    return db;
}

std::optional<QString> sessionID(const QString& cwd, const QString& databasePath) {
    const Connection db = open(databasePath);
    return db ? sessionIDIn(db.get(), cwd) : std::nullopt;
}

QString processCwdTrimmed(qint32 pid, const ProcessTable& table) {
    return trimmedDirectory(table.workingDirectory(pid));
}

std::optional<double> newestOpenCodeStart(const QString& cwd, const ProcessTable& table) {
    // The program name the process scan knows OpenCode by.
    const QLatin1String command(agentKindRow(AgentKind::openCode)->command);
    std::optional<double> newest;
    for (const qint32 pid : table.allPids()) {
        if (pid <= 0)
            continue;
        const auto record = table.record(pid);
        if (!record || record->commandName.toLower() != command)
            continue;
        if (processCwdTrimmed(pid, table) != cwd)
            continue;
        const auto started = table.startTime(pid);
        if (!started || started->toSecsSinceEpoch() == 0)
            continue;
        const double seconds = double(started->toSecsSinceEpoch());
        if (!newest || seconds > *newest)
            newest = seconds;
    }
    return newest;
}

std::optional<QString> databasePathForCwd(const QString& cwd) {
    const auto path = databasePath();
    if (!path || !sessionID(cwd, *path))
        return std::nullopt;
    return path;
}

QList<WireChatMessage> transcript(const QString& sessionID, const QString& databasePath) {
    const Connection db = open(databasePath);
    if (!db)
        return {};
    QList<Row> messages;
    if (const Statement statement = prepare(db.get(), kMessageStatement, sessionID)) {
        eachRow(statement.get(), [&](sqlite3_stmt* row) {
            const auto id = columnText(row, 0);
            const auto data = columnText(row, 1);
            if (id && data)
                messages.append({*id, *data});
        });
    }
    QList<Row> parts;
    if (const Statement statement = prepare(db.get(), kPartStatement, sessionID)) {
        eachRow(statement.get(), [&](sqlite3_stmt* row) {
            const auto id = columnText(row, 0);
            const auto data = columnText(row, 1);
            if (id && data)
                parts.append({*id, *data});
        });
    }
    return transcriptOfRows(messages, parts);
}

QList<WireChatMessage> transcriptOfRows(const QList<Row>& messages, const QList<Row>& parts) {
    QHash<QByteArray, QList<QJsonObject>> partsByMessage;
    for (const Row& row : parts) {
        if (auto object = jsonObject(row.data))
            partsByMessage[row.key].append(*object);
    }
    QList<WireChatMessage> result;
    qsizetype index = 0;
    for (const Row& row : messages) {
        const auto object = jsonObject(row.data);
        if (!object)
            continue;
        const QString role = object->value(QLatin1String("role")).toString();
        if (role != QLatin1String("user") && role != QLatin1String("assistant"))
            continue;
        const qsizetype i = index++;
        QList<WireChatBlock> blocks;
        for (const QJsonObject& part : partsByMessage.value(row.key)) {
            const QJsonValue type = part.value(QLatin1String("type"));
            if (type == QLatin1String("text")) {
                const QJsonValue text = part.value(QLatin1String("text"));
                const QString trimmed = text.isString() ? text.toString().trimmed() : QString();
                if (!trimmed.isEmpty())
                    blocks.append({QStringLiteral("text"), trimmed, {}, {}, {}, {}});
            } else if (type == QLatin1String("tool")) {
                blocks.append(toolBlock(part));
            }
        }
        if (blocks.isEmpty())
            continue;
        result.append({QStringLiteral("opencode-%1").arg(i), role, blocks, double(i)});
    }
    return result;
}

std::optional<QString> model(const QString& cwd) {
    const auto path = databasePath();
    if (!path)
        return std::nullopt;
    const auto id = sessionID(cwd, *path);
    if (!id)
        return std::nullopt;
    const Connection db = open(*path);
    if (!db)
        return std::nullopt;
    const Statement statement = prepare(db.get(), kModelStatement, *id);
    if (!statement)
        return std::nullopt;
    std::optional<QString> found;
    eachRow(statement.get(), [&](sqlite3_stmt* row) {
        if (found)
            return;
        const auto data = columnText(row, 0);
        const auto object = data ? jsonObject(*data) : std::nullopt;
        if (!object)
            return;
        const QJsonValue modelID = object->value(QLatin1String("modelID"));
        if (modelID.isString() && !modelID.toString().isEmpty())
            found = modelID.toString();
    });
    return found;
}

} // namespace OpenCodeDatabase

} // namespace vantle
