#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <vector>

namespace vantle {

// JSON-RPC 2.0 over lines, as the Codex app server speaks it on its standard
// input and output: one compact JSON object per line, ended by a line feed.
namespace JsonRpcLines {

// One message read from the server.
struct Message {
    enum class Kind { response, error, request, notification };
    Kind kind = Kind::notification;
    QJsonValue id; // responses and the server's requests
    QString method;
    QJsonObject params; // requests and notifications
    QJsonObject result; // responses
    QJsonObject error;  // error responses
};

// One line (without its line feed) as a message; nothing when it is not a
// JSON-RPC object of a kind we know.
std::optional<Message> parse(const QByteArray& line);

// A request line, line feed included; nothing when it cannot be written.
std::optional<QByteArray> request(qint64 id, const QString& method, const QJsonObject& params);
// A response line to a request of the server.
std::optional<QByteArray> response(const QJsonValue& id, const QJsonObject& result);

// Splits a byte stream into lines. A partial line waits for its end; a line
// longer than the limit is dropped whole, up to its line feed.
class Splitter {
public:
    explicit Splitter(qsizetype maxLine) : maxLine_(maxLine) {}
    std::vector<QByteArray> feed(const QByteArray& bytes);
    qsizetype dropped() const { return dropped_; }

private:
    qsizetype maxLine_;
    QByteArray partial_;
    bool skipping_ = false;
    qsizetype dropped_ = 0;
};

} // namespace JsonRpcLines
} // namespace vantle
