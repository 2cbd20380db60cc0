#include "transcripts/claude_transcript_reader.h"

#include "platform/bounded_file.h"
#include "transcripts/claude_transcript_files.h"
#include "transcripts/rfc3339.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <vector>

namespace vantle::ClaudeTranscripts {

namespace {

constexpr qint64 kFirstUserTextBytes = 256 * 1024;

const QLatin1String kSkippedUserTextPrefixes[] = {
    QLatin1String("<local-command"),
    QLatin1String("<command-name"),
    QLatin1String("<command-message"),
    QLatin1String("<command-args"),
    QLatin1String("<bash-"),
    QLatin1String("Caveat:"),
    QLatin1String("[Request interrupted"),
    QLatin1String("Base directory for this skill"),
    QLatin1String("<system-reminder>"),
    QLatin1String("[SYSTEM NOTIFICATION"),
};

struct ToolTargetKey {
    QLatin1String key;
    bool isFile;
};
const ToolTargetKey kToolTargetKeys[] = {
    {QLatin1String("file_path"), true}, {QLatin1String("path"), true},
    {QLatin1String("command"), false},  {QLatin1String("pattern"), false},
    {QLatin1String("url"), false},      {QLatin1String("notebook_path"), true},
    {QLatin1String("prompt"), false},   {QLatin1String("query"), false},
};

struct Line {
    QJsonObject object;
    qint64 offset; // of the line in the file
};

struct ToolResult {
    std::optional<QString> text;
    bool isError = false;
};

QString lastPathComponent(QString path) {
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

std::optional<QString> toolTarget(const QJsonValue& inputValue) {
    if (!inputValue.isObject())
        return std::nullopt;
    const QJsonObject input = inputValue.toObject();
    for (const ToolTargetKey& candidate : kToolTargetKeys) {
        const QJsonValue value = input.value(candidate.key);
        if (!value.isString() || value.toString().isEmpty())
            continue;
        return candidate.isFile ? lastPathComponent(value.toString()) : value.toString();
    }
    if (!input.isEmpty() && input.begin().value().isString())
        return input.begin().value().toString();
    return std::nullopt;
}

// Splits a window at line feeds, keeping each non-empty line's byte offset.
std::vector<Line> parseLines(const QByteArray& window, qint64 offset) {
    std::vector<Line> lines;
    qsizetype start = 0;
    while (start < window.size()) {
        qsizetype end = window.indexOf('\n', start);
        if (end < 0)
            end = window.size();
        if (end > start) {
            const QByteArray raw = QByteArray::fromRawData(window.constData() + start, end - start);
            QJsonParseError error{};
            QJsonDocument document = QJsonDocument::fromJson(raw, &error);
            // Damaged bytes are replaced, so they spoil only their own line.
            if (error.error == QJsonParseError::IllegalUTF8String)
                document = QJsonDocument::fromJson(QString::fromUtf8(raw).toUtf8());
            if (document.isObject())
                lines.push_back(Line{document.object(), offset + start});
        }
        start = end + 1;
    }
    return lines;
}

bool isArrayOfObjects(const QJsonValue& value) {
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    return std::all_of(array.begin(), array.end(),
                       [](const QJsonValue& element) { return element.isObject(); });
}

QHash<QString, ToolResult> collectToolResults(const std::vector<Line>& lines) {
    QHash<QString, ToolResult> results;
    for (const Line& line : lines) {
        if (line.object.value(QLatin1String("type")).toString() != QLatin1String("user"))
            continue;
        const QJsonValue message = line.object.value(QLatin1String("message"));
        const QJsonValue content = message.toObject().value(QLatin1String("content"));
        if (!message.isObject() || !isArrayOfObjects(content))
            continue;
        for (const QJsonValue& blockValue : content.toArray()) {
            const QJsonObject block = blockValue.toObject();
            const QJsonValue id = block.value(QLatin1String("tool_use_id"));
            if (block.value(QLatin1String("type")).toString() != QLatin1String("tool_result") ||
                !id.isString())
                continue;
            const QJsonValue isError = block.value(QLatin1String("is_error"));
            const auto contentMember = block.constFind(QLatin1String("content"));
            ToolResult result;
            result.isError = isError.isBool() && isError.toBool();
            result.text = contentText(contentMember == block.constEnd()
                                          ? std::nullopt
                                          : std::optional<QJsonValue>(contentMember.value()));
            results.insert(id.toString(), result);
        }
    }
    return results;
}

WireChatBlock textBlock(const QString& text) {
    WireChatBlock block;
    block.type = QStringLiteral("text");
    block.text = text;
    return block;
}

std::optional<WireChatMessage> userMessage(const QJsonValue& content) {
    QString text;
    if (content.isString()) {
        text = content.toString();
    } else if (isArrayOfObjects(content)) {
        QStringList pieces;
        for (const QJsonValue& blockValue : content.toArray()) {
            const QJsonObject block = blockValue.toObject();
            const QJsonValue blockText = block.value(QLatin1String("text"));
            if (block.value(QLatin1String("type")).toString() == QLatin1String("text") &&
                blockText.isString())
                pieces.append(blockText.toString());
        }
        text = pieces.join(QLatin1Char('\n'));
    } else {
        return std::nullopt;
    }
    text = text.trimmed();
    WireChatMessage message;
    message.role = QStringLiteral("user");
    if (auto command = commandName(text)) {
        message.blocks.append(textBlock(*command));
        return message;
    }
    if (text.isEmpty() || isSkippedUserText(text))
        return std::nullopt;
    message.blocks.append(textBlock(text));
    return message;
}

std::optional<WireChatMessage> assistantMessage(const QJsonValue& content,
                                                const QHash<QString, ToolResult>& results) {
    if (!isArrayOfObjects(content))
        return std::nullopt;
    WireChatMessage message;
    for (const QJsonValue& blockValue : content.toArray()) {
        const QJsonObject block = blockValue.toObject();
        const QString type = block.value(QLatin1String("type")).toString();
        if (type == QLatin1String("text")) {
            const QJsonValue text = block.value(QLatin1String("text"));
            if (text.isString() && !text.toString().isEmpty())
                message.blocks.append(textBlock(text.toString()));
        } else if (type == QLatin1String("tool_use")) {
            WireChatBlock tool;
            tool.type = QStringLiteral("tool");
            const QJsonValue name = block.value(QLatin1String("name"));
            tool.toolName = name.isString() ? name.toString() : QStringLiteral("Tool");
            tool.toolTarget = toolTarget(block.value(QLatin1String("input")));
            const QJsonValue id = block.value(QLatin1String("id"));
            if (id.isString()) {
                const auto found = results.constFind(id.toString());
                if (found != results.constEnd()) {
                    tool.result = found->text;
                    tool.isError = found->isError;
                }
            }
            message.blocks.append(tool);
        }
    }
    if (message.blocks.isEmpty())
        return std::nullopt;
    message.role = QStringLiteral("assistant");
    return message;
}

} // namespace

QList<WireChatMessage> chatMessagesOfWindow(const QByteArray& window, qint64 offset) {
    const std::vector<Line> lines = parseLines(window, offset);
    const QHash<QString, ToolResult> results = collectToolResults(lines);

    QList<WireChatMessage> messages;
    for (const Line& line : lines) {
        const QString type = line.object.value(QLatin1String("type")).toString();
        const QJsonValue messageValue = line.object.value(QLatin1String("message"));
        if ((type != QLatin1String("user") && type != QLatin1String("assistant")) ||
            !messageValue.isObject())
            continue;
        const QJsonObject message = messageValue.toObject();
        const QJsonValue roleValue = message.value(QLatin1String("role"));
        const QString role = roleValue.isString() ? roleValue.toString() : type;
        const QJsonValue content = message.value(QLatin1String("content"));

        std::optional<WireChatMessage> made = role == QLatin1String("user")
                                                  ? userMessage(content)
                                                  : assistantMessage(content, results);
        if (!made)
            continue;
        const QJsonValue stamp = line.object.value(QLatin1String("timestamp"));
        made->ts = timestamp(stamp.isString() ? std::optional(stamp.toString()) : std::nullopt);
        // A line without a "uuid" gets an id from its place in the file, so an
        // unchanged transcript reads as the same list every time.
        const QJsonValue uuid = line.object.value(QLatin1String("uuid"));
        made->id = uuid.isString() ? uuid.toString() : QStringLiteral("line-%1").arg(line.offset);
        messages.append(std::move(*made));
    }
    return messages;
}

QList<WireChatMessage> chatMessages(const QString& transcriptPath) {
    const auto tail = readTailBytes(transcriptPath, kChatTailBytes);
    if (!tail)
        return {};
    return chatMessagesOfWindow(tail->bytes, tail->offset);
}

std::optional<QString> firstUserText(const QString& transcriptPath) {
    const BoundedRead head = readBoundedFileHead(transcriptPath, kFirstUserTextBytes);
    if (!head.ok())
        return std::nullopt;
    const QStringList lines =
        QString::fromUtf8(head.bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        const QJsonValue message = object.value(QLatin1String("message"));
        if (object.value(QLatin1String("type")).toString() != QLatin1String("user") ||
            !message.isObject())
            continue;
        const QJsonValue content = message.toObject().value(QLatin1String("content"));
        std::optional<QString> candidate;
        if (content.isString()) {
            candidate = content.toString();
        } else if (isArrayOfObjects(content)) {
            for (const QJsonValue& blockValue : content.toArray()) {
                const QJsonObject block = blockValue.toObject();
                if (block.value(QLatin1String("type")).toString() != QLatin1String("text"))
                    continue;
                const QJsonValue text = block.value(QLatin1String("text"));
                if (text.isString())
                    candidate = text.toString();
                break;
            }
        }
        if (!candidate)
            continue;
        const QString trimmed = candidate->trimmed();
        if (!trimmed.isEmpty() && !isSkippedUserText(trimmed))
            return trimmed;
    }
    return std::nullopt;
}

QString contentText(const std::optional<QJsonValue>& value) {
    if (!value)
        return QStringLiteral("{}");
    if (value->isString())
        return value->toString();
    if (isArrayOfObjects(*value)) {
        QStringList texts;
        for (const QJsonValue& element : value->toArray()) {
            const QJsonValue text = element.toObject().value(QLatin1String("text"));
            if (text.isString())
                texts.append(text.toString());
        }
        return texts.join(QLatin1Char('\n'));
    }
    if (value->isArray())
        return QString::fromUtf8(QJsonDocument(value->toArray()).toJson(QJsonDocument::Compact));
    if (value->isObject())
        return QString::fromUtf8(QJsonDocument(value->toObject()).toJson(QJsonDocument::Compact));
    return QString();
}

double timestamp(const std::optional<QString>& text) {
    if (text) {
        if (auto seconds = parseRfc3339(*text))
            return *seconds;
    }
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

std::optional<QString> commandName(const QString& text) {
    if (!text.startsWith(QLatin1String("<command-message>")) &&
        !text.startsWith(QLatin1String("<command-name>")))
        return std::nullopt;
    const QLatin1String open("<command-name>");
    const qsizetype start = text.indexOf(open);
    if (start < 0)
        return std::nullopt;
    const qsizetype end = text.indexOf(QLatin1String("</command-name>"), start + open.size());
    if (end < 0)
        return std::nullopt;
    const QString name = text.mid(start + open.size(), end - start - open.size()).trimmed();
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

bool isSkippedUserText(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return true;
    for (const QLatin1String& prefix : kSkippedUserTextPrefixes) {
        if (trimmed.startsWith(prefix))
            return true;
    }
    return trimmed.contains(QLatin1String("<task-notification"));
}

} // namespace vantle::ClaudeTranscripts
