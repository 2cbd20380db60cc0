#include "transcripts/codex_rollouts.h"

#include "platform/bounded_file.h"
#include "transcripts/rfc3339.h"
#include "transcripts/tool_name.h"
#include "transcripts/transcripts_log.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>

namespace vantle {

namespace CodexRollouts {

namespace {

constexpr qint64 kSettleMs = 2000;
constexpr qint64 kDistantPast = std::numeric_limits<qint64>::min();

qint64 modifiedMs(const QFileInfo& info) {
    const QDateTime time = info.lastModified();
    return time.isValid() ? time.toMSecsSinceEpoch() : kDistantPast;
}

bool isRolloutName(const QString& name) {
    return name.startsWith(QLatin1String("rollout-")) &&
           QFileInfo(name).suffix() == QLatin1String("jsonl");
}

QList<QByteArray> nonEmptyLines(const QByteArray& bytes) {
    QList<QByteArray> lines = bytes.split('\n');
    lines.removeIf([](const QByteArray& line) { return line.isEmpty(); });
    return lines;
}

// The tree below one root as last seen. A folder is listed again only when its
// own modification time changed (a file was added, removed or renamed in it);
// file times are read again in changed folders and in the folders that hold the
// current newest candidates, where the live sessions write.
class RolloutIndex {
public:
    explicit RolloutIndex(QString root) : root_(std::move(root)) {}

    std::optional<QString> find(const QString& cwd, std::optional<double> startedAt) {
        std::lock_guard lock(mutex_);
        if (!QFileInfo(root_).isDir()) {
            folders_.clear();
            files_.clear();
            return std::nullopt;
        }
        QSet<QString> hot;
        for (const QString& path : newest_)
            hot.insert(QFileInfo(path).path());
        QSet<QString> seen;
        refreshFolder(root_, hot, seen);
        dropUnseen(seen);
        rank();

        struct Match {
            QString path;
            std::optional<double> start;
        };
        QList<Match> matches;
        for (const QString& path : newest_) {
            const SessionMeta meta = header(path);
            if (meta.cwd && *meta.cwd == cwd)
                matches.append({path, meta.startedAt});
        }
        if (matches.isEmpty())
            return std::nullopt;
        if (!startedAt)
            return matches.first().path;
        const Match* best = nullptr;
        double bestDistance = 0;
        for (const Match& match : matches) {
            if (!match.start)
                continue;
            const double distance = std::abs(*match.start - *startedAt);
            if (!best || distance < bestDistance) {
                best = &match;
                bestDistance = distance;
            }
        }
        if (best && bestDistance < kMaxStartDistance)
            return best->path;
        return std::nullopt;
    }

private:
    struct Folder {
        qint64 modified = kDistantPast;
        qint64 listedAt = 0;
        QStringList subfolders;
        QStringList rollouts;
    };
    struct File {
        qint64 modified = kDistantPast;
        qint64 size = -1;
        qint64 order = 0;
        // The header as read at (headerModified, headerSize).
        bool headerRead = false;
        qint64 headerModified = 0;
        qint64 headerSize = 0;
        SessionMeta meta;
    };

    void refreshFolder(const QString& path, const QSet<QString>& hot, QSet<QString>& seen) {
        if (seen.contains(path))
            return;
        seen.insert(path);
        const qint64 modified = modifiedMs(QFileInfo(path));
        auto found = folders_.find(path);
        // Folder times tick coarsely: a change in the same tick as the last
        // listing leaves the time as it was, so a folder modified shortly
        // before it was listed is listed again.
        const bool changed = found == folders_.end() || found->modified != modified ||
                             found->modified + kSettleMs >= found->listedAt;
        if (changed) {
            Folder folder;
            folder.modified = modified;
            folder.listedAt = QDateTime::currentMSecsSinceEpoch();
            const QFileInfoList entries = QDir(path).entryInfoList(
                QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
            for (const QFileInfo& entry : entries) {
                if (entry.isDir() && !entry.isSymLink())
                    folder.subfolders.append(entry.filePath());
                else if (isRolloutName(entry.fileName()))
                    folder.rollouts.append(entry.filePath());
            }
            if (found != folders_.end()) {
                for (const QString& old : std::as_const(found->rollouts)) {
                    if (!folder.rollouts.contains(old))
                        files_.remove(old);
                }
            }
            found = folders_.insert(path, folder);
        }
        if (changed || hot.contains(path)) {
            for (const QString& file : std::as_const(found->rollouts)) {
                auto entry = files_.find(file);
                if (entry == files_.end()) {
                    entry = files_.insert(file, File{});
                    entry->order = nextOrder_++;
                }
                const QFileInfo fileInfo(file);
                entry->modified = modifiedMs(fileInfo);
                entry->size = fileInfo.size();
            }
        }
        const QStringList subfolders = found->subfolders;
        for (const QString& sub : subfolders)
            refreshFolder(sub, hot, seen);
    }

    // Folders no longer reached by the walk leave the index with their files.
    void dropUnseen(const QSet<QString>& seen) {
        for (auto it = folders_.begin(); it != folders_.end();) {
            if (seen.contains(it.key())) {
                ++it;
                continue;
            }
            for (const QString& file : std::as_const(it->rollouts))
                files_.remove(file);
            it = folders_.erase(it);
        }
    }

    void rank() {
        QList<QPair<QString, const File*>> all;
        all.reserve(files_.size());
        for (auto it = files_.cbegin(); it != files_.cend(); ++it)
            all.append({it.key(), &it.value()});
        const auto newer = [](const auto& a, const auto& b) {
            if (a.second->modified != b.second->modified)
                return a.second->modified > b.second->modified;
            return a.second->order < b.second->order;
        };
        const qsizetype count = std::min<qsizetype>(kCandidateCount, all.size());
        std::partial_sort(all.begin(), all.begin() + count, all.end(), newer);
        newest_.clear();
        for (qsizetype i = 0; i < count; ++i)
            newest_.append(all[i].first);
    }

    SessionMeta header(const QString& path) {
        File& entry = files_[path];
        if (!entry.headerRead || entry.headerModified != entry.modified ||
            entry.headerSize != entry.size) {
            entry.meta = sessionMeta(path);
            entry.headerRead = true;
            entry.headerModified = entry.modified;
            entry.headerSize = entry.size;
        }
        return entry.meta;
    }

    const QString root_;
    std::mutex mutex_;
    QHash<QString, Folder> folders_;
    QHash<QString, File> files_;
    QStringList newest_;
    qint64 nextOrder_ = 0;
};

RolloutIndex& indexFor(const QString& root) {
    static std::mutex mutex;
    static QHash<QString, std::shared_ptr<RolloutIndex>> indexes;
    std::lock_guard lock(mutex);
    auto& index = indexes[root];
    if (!index)
        index = std::make_shared<RolloutIndex>(root);
    return *index;
}

QString defaultRoot() {
    return QDir::homePath() + QStringLiteral("/.codex/sessions");
}

// The first member of a JSON object text in document order (QJsonObject keeps
// its members sorted by name).
std::optional<QString> firstMemberName(const QByteArray& objectText) {
    qsizetype i = 0;
    const auto skipSpace = [&] {
        while (i < objectText.size() && (objectText[i] == ' ' || objectText[i] == '\t' ||
                                         objectText[i] == '\n' || objectText[i] == '\r'))
            ++i;
    };
    skipSpace();
    if (i >= objectText.size() || objectText[i] != '{')
        return std::nullopt;
    ++i;
    skipSpace();
    if (i >= objectText.size() || objectText[i] != '"')
        return std::nullopt;
    const qsizetype start = i++;
    while (i < objectText.size() && objectText[i] != '"')
        i += objectText[i] == '\\' ? 2 : 1;
    if (i >= objectText.size())
        return std::nullopt;
    const QByteArray token = '[' + objectText.mid(start, i - start + 1) + ']';
    const QJsonDocument doc = QJsonDocument::fromJson(token);
    if (!doc.isArray() || !doc.array().first().isString())
        return std::nullopt;
    return doc.array().first().toString();
}

bool skippedText(const QString& text) {
    static const QLatin1String prefixes[] = {
        QLatin1String("<environment_context"), QLatin1String("<permissions"),
        QLatin1String("<user_instructions"), QLatin1String("<system")};
    if (text.isEmpty())
        return true;
    return std::any_of(std::begin(prefixes), std::end(prefixes),
                       [&](QLatin1String prefix) { return text.startsWith(prefix); });
}

QString outputText(const QJsonObject& payload) {
    if (!payload.contains(QLatin1String("output")))
        return QStringLiteral("{}");
    const QJsonValue output = payload.value(QLatin1String("output"));
    if (output.isString())
        return output.toString();
    if (output.isObject())
        return QString::fromUtf8(QJsonDocument(output.toObject()).toJson(QJsonDocument::Compact));
    if (output.isArray())
        return QString::fromUtf8(QJsonDocument(output.toArray()).toJson(QJsonDocument::Compact));
    return {};
}

} // namespace

std::optional<QString> rollout(const QString& cwd, std::optional<double> startedAt,
                               const std::optional<QString>& root) {
    QString folder = root.value_or(defaultRoot());
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return indexFor(folder).find(cwd, startedAt);
}

SessionMeta sessionMeta(const QString& path) {
    const BoundedRead read = readBoundedFileHead(path, kHeaderBytes);
    return read.ok() ? sessionMetaOfBytes(read.bytes) : SessionMeta{};
}

SessionMeta sessionMetaOfBytes(const QByteArray& head) {
    for (const QByteArray& line : nonEmptyLines(head.left(kHeaderBytes))) {
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (!doc.isObject())
            continue;
        const QJsonObject object = doc.object();
        if (object.value(QLatin1String("type")).toString() != QLatin1String("session_meta") ||
            !object.value(QLatin1String("type")).isString())
            continue;
        const QJsonValue payload = object.value(QLatin1String("payload"));
        if (!payload.isObject())
            continue;
        SessionMeta meta;
        const QJsonValue cwd = payload.toObject().value(QLatin1String("cwd"));
        if (cwd.isString())
            meta.cwd = cwd.toString();
        const QJsonValue timestamp = payload.toObject().value(QLatin1String("timestamp"));
        if (timestamp.isString())
            meta.startedAt = parseTimestamp(timestamp.toString());
        return meta;
    }
    return {};
}

std::optional<double> parseTimestamp(const QString& text) {
    return parseRfc3339(text);
}

std::optional<QJsonObject> responseItemPayload(const QByteArray& line) {
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject object = doc.object();
    const QJsonValue type = object.value(QLatin1String("type"));
    const QJsonValue payload = object.value(QLatin1String("payload"));
    if (!type.isString() || type.toString() != QLatin1String("response_item") ||
        !payload.isObject())
        return std::nullopt;
    return payload.toObject();
}

QString contentText(const QJsonValue& content) {
    if (content.isArray()) {
        const QJsonArray parts = content.toArray();
        const bool allObjects = std::all_of(parts.begin(), parts.end(),
                                            [](const QJsonValue& v) { return v.isObject(); });
        if (!allObjects)
            return {};
        QStringList texts;
        for (const QJsonValue& part : parts) {
            const QJsonValue text = part.toObject().value(QLatin1String("text"));
            if (text.isString())
                texts.append(text.toString());
        }
        return texts.join(u'\n').trimmed();
    }
    if (content.isString())
        return content.toString();
    return {};
}

std::optional<QString> toolTarget(const std::optional<QString>& arguments) {
    if (!arguments)
        return std::nullopt;
    const QByteArray bytes = arguments->toUtf8();
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject object = doc.object();
    const QJsonValue command = object.value(QLatin1String("command"));
    if (command.isArray()) {
        const QJsonArray words = command.toArray();
        if (std::all_of(words.begin(), words.end(),
                        [](const QJsonValue& v) { return v.isString(); })) {
            QStringList parts;
            for (const QJsonValue& word : words)
                parts.append(word.toString());
            return parts.join(u' ');
        }
    }
    if (command.isString())
        return command.toString();
    for (const char* key : {"path", "file_path", "query", "pattern"}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isString())
            return value.toString();
    }
    if (object.isEmpty())
        return std::nullopt;
    const std::optional<QString> first = firstMemberName(bytes);
    if (!first)
        return std::nullopt;
    const QJsonValue value = object.value(*first);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

QList<WireChatMessage> chatMessages(const QString& path) {
    const BoundedRead read = readBoundedFile(path, kMaxRolloutBytes);
    if (!read.ok()) {
        qCDebug(lcTranscripts) << "Codex rollout unreadable:" << path;
        return {};
    }
    return chatMessagesOfBytes(read.bytes);
}

QList<WireChatMessage> chatMessagesOfBytes(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    (void)QString(decoder.decode(bytes));
    if (decoder.hasError())
        return {};
    const QList<QByteArray> lines = nonEmptyLines(bytes);
    QList<std::optional<QJsonObject>> payloads;
    payloads.reserve(lines.size());
    QHash<QString, QString> outputs;
    for (const QByteArray& line : lines) {
        payloads.append(responseItemPayload(line));
        const auto& payload = payloads.last();
        if (!payload || payload->value(QLatin1String("type")).toString() !=
                            QLatin1String("function_call_output"))
            continue;
        const QJsonValue callID = payload->value(QLatin1String("call_id"));
        if (callID.isString())
            outputs.insert(callID.toString(), outputText(*payload));
    }
    QList<WireChatMessage> messages;
    for (qsizetype n = 0; n < payloads.size(); ++n) {
        const auto& payload = payloads[n];
        if (!payload)
            continue;
        const QJsonValue type = payload->value(QLatin1String("type"));
        if (!type.isString())
            continue;
        WireChatMessage message;
        message.id = QStringLiteral("codex-%1").arg(n);
        message.ts = double(n);
        WireChatBlock block;
        if (type.toString() == QLatin1String("message")) {
            const QString role = payload->value(QLatin1String("role")).toString();
            if (role != QLatin1String("user") && role != QLatin1String("assistant"))
                continue;
            const QString text = contentText(payload->value(QLatin1String("content")));
            if (skippedText(text))
                continue;
            message.role = role;
            block.type = QStringLiteral("text");
            block.text = text;
        } else if (type.toString() == QLatin1String("function_call")) {
            const QJsonValue name = payload->value(QLatin1String("name"));
            const QJsonValue arguments = payload->value(QLatin1String("arguments"));
            const QJsonValue callID = payload->value(QLatin1String("call_id"));
            message.role = QStringLiteral("assistant");
            block.type = QStringLiteral("tool");
            block.toolName =
                capitalisedToolName(name.isString() ? name.toString() : QStringLiteral("Tool"));
            block.toolTarget = toolTarget(arguments.isString() ? std::optional(arguments.toString())
                                                               : std::nullopt);
            if (callID.isString() && outputs.contains(callID.toString()))
                block.result = outputs.value(callID.toString());
        } else {
            continue;
        }
        message.blocks.append(block);
        messages.append(message);
    }
    return messages;
}

} // namespace CodexRollouts

} // namespace vantle
