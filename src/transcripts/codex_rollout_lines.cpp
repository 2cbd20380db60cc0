#include "transcripts/codex_rollout_lines.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <algorithm>

namespace vantle {

namespace CodexRollouts {

namespace {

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

} // namespace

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

} // namespace CodexRollouts

} // namespace vantle
