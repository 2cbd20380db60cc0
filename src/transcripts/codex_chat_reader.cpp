#include "transcripts/codex_chat_reader.h"

#include "transcripts/chat_limits.h"
#include "transcripts/codex_rollout_lines.h"
#include "transcripts/tool_name.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace vantle {

namespace {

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

void CodexChatParser::addLine(QByteArrayView line, qint64 offset) {
    if (line.isEmpty())
        return;
    const qint64 n = offset;
    const auto payload = CodexRollouts::responseItemPayload(line.toByteArray());
    if (!payload)
        return;
    const QJsonValue type = payload->value(QLatin1String("type"));
    if (!type.isString())
        return;
    const QJsonValue callID = payload->value(QLatin1String("call_id"));
    if (type.toString() == QLatin1String("function_call_output")) {
        if (callID.isString())
            addOutput(callID.toString(), outputText(*payload));
        return;
    }
    Kept kept;
    WireChatMessage& message = kept.message;
    message.id = QStringLiteral("codex-%1").arg(n);
    message.ts = double(n);
    WireChatBlock block;
    if (type.toString() == QLatin1String("message")) {
        const QString role = payload->value(QLatin1String("role")).toString();
        if (role != QLatin1String("user") && role != QLatin1String("assistant"))
            return;
        const QString text = CodexRollouts::contentText(payload->value(QLatin1String("content")));
        if (skippedText(text))
            return;
        message.role = role;
        block.type = QStringLiteral("text");
        block.text = text;
    } else if (type.toString() == QLatin1String("function_call")) {
        const QJsonValue name = payload->value(QLatin1String("name"));
        const QJsonValue arguments = payload->value(QLatin1String("arguments"));
        message.role = QStringLiteral("assistant");
        block.type = QStringLiteral("tool");
        block.toolName =
            capitalisedToolName(name.isString() ? name.toString() : QStringLiteral("Tool"));
        block.toolTarget = CodexRollouts::toolTarget(
            arguments.isString() ? std::optional(arguments.toString()) : std::nullopt);
        if (callID.isString()) {
            kept.callID = callID.toString();
            calls_.insert(*kept.callID);
            const auto early = earlyOutputs_.constFind(*kept.callID);
            if (early != earlyOutputs_.cend())
                block.result = *early;
        }
    } else {
        return;
    }
    message.blocks.append(block);
    kept_.append(std::move(kept));
    if (keep_ >= 0 && kept_.size() > keep_)
        kept_.removeFirst();
}

// A later output for the same call replaces an earlier one.
void CodexChatParser::addOutput(const QString& callID, const QString& output) {
    for (Kept& kept : kept_) {
        if (kept.callID == callID)
            kept.message.blocks.first().result = output;
    }
    if (!calls_.contains(callID))
        earlyOutputs_.insert(callID, output);
}

QList<WireChatMessage> CodexChatParser::messages() const {
    QList<WireChatMessage> messages;
    messages.reserve(kept_.size());
    for (const Kept& kept : kept_)
        messages.append(kept.message);
    return messages;
}

CodexRolloutReader::CodexRolloutReader(qint64 windowBytes)
    : lines_(windowBytes, CodexChatParser(kChatMessageLimit)) {}

QList<WireChatMessage> CodexRolloutReader::read(const QString& path) {
    const std::optional<CodexChatParser> parsed = lines_.read(path);
    return parsed ? parsed->messages() : QList<WireChatMessage>();
}

} // namespace vantle
