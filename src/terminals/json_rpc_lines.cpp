#include "terminals/json_rpc_lines.h"

#include <QJsonDocument>

namespace vantle::JsonRpcLines {

namespace {

bool validId(const QJsonValue& id) {
    return id.isDouble() || id.isString();
}

std::optional<QByteArray> line(const QJsonObject& object) {
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (json.isEmpty())
        return std::nullopt;
    return json + '\n';
}

} // namespace

std::optional<Message> parse(const QByteArray& text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject object = doc.object();
    Message message;
    const QJsonValue method = object.value(QLatin1String("method"));
    const QJsonValue id = object.value(QLatin1String("id"));
    if (method.isString()) {
        message.method = method.toString();
        message.params = object.value(QLatin1String("params")).toObject();
        if (id.isUndefined()) {
            message.kind = Message::Kind::notification;
            return message;
        }
        if (!validId(id))
            return std::nullopt;
        message.kind = Message::Kind::request;
        message.id = id;
        return message;
    }
    if (!validId(id))
        return std::nullopt;
    message.id = id;
    if (const QJsonValue result = object.value(QLatin1String("result")); result.isObject()) {
        message.kind = Message::Kind::response;
        message.result = result.toObject();
        return message;
    }
    if (const QJsonValue failure = object.value(QLatin1String("error")); failure.isObject()) {
        message.kind = Message::Kind::error;
        message.error = failure.toObject();
        return message;
    }
    return std::nullopt;
}

std::optional<QByteArray> request(qint64 id, const QString& method, const QJsonObject& params) {
    return line(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                            {QStringLiteral("id"), id},
                            {QStringLiteral("method"), method},
                            {QStringLiteral("params"), params}});
}

std::optional<QByteArray> response(const QJsonValue& id, const QJsonObject& result) {
    return line(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                            {QStringLiteral("id"), id},
                            {QStringLiteral("result"), result}});
}

std::vector<QByteArray> Splitter::feed(const QByteArray& bytes) {
    std::vector<QByteArray> lines;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', start);
        const qsizetype stop = end < 0 ? bytes.size() : end;
        if (!skipping_) {
            partial_.append(bytes.constData() + start, stop - start);
            if (partial_.size() > maxLine_) {
                // Too long to keep: throw it away up to its end.
                partial_.clear();
                skipping_ = true;
                ++dropped_;
            }
        }
        if (end < 0)
            break;
        if (!skipping_ && !partial_.isEmpty())
            lines.push_back(partial_);
        partial_.clear();
        skipping_ = false;
        start = end + 1;
    }
    return lines;
}

} // namespace vantle::JsonRpcLines
