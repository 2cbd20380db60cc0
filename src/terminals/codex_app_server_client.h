#pragma once

#include "terminals/json_rpc_lines.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QProcess;

namespace vantle {

// Speaks JSON-RPC 2.0 lines with a Codex app server running as our child:
// requests wait for the response with their id; the server's own requests
// (approvals) and notifications become prompts, states and transcript
// changes. Main thread.
class CodexAppServerClient : public QObject {
    Q_OBJECT
public:
    enum class State { running, idle, paused, waitingForInput, failed };
    static QString rawValue(State state);
    static std::optional<State> stateFromRaw(const QString& raw);

    struct Option {
        QString label;
        QString value;
    };
    struct Prompt {
        enum class Kind { approval, question };
        Kind kind = Kind::approval;
        QString requestID;
        QString title;
        QList<Option> options;
    };
    struct Msg {
        QString id;
        QString role;
        QString text;
        bool operator==(const Msg&) const = default;
    };
    struct Config {
        std::optional<QString> codexPath; // absent: "codex" is not started
        QString cwd;
    };

    // The longest line read from the server; a longer one is dropped.
    static constexpr qsizetype kMaxLine = 16 * 1024 * 1024;

    explicit CodexAppServerClient(Config config, qsizetype maxLine = kMaxLine,
                                  QObject* parent = nullptr);
    ~CodexAppServerClient() override;

    // Starts `codexPath app-server` in the working folder. False when it cannot run.
    bool start();

    // Sends a request and waits for its response's result; nothing when it
    // cannot be written or failed, or the client stopped or the server ended.
    QCoro::Task<std::optional<QJsonObject>> request(QString method, QJsonObject params);
    void respond(QJsonValue id, QJsonObject result);
    void appendUserMessage(QString threadID, QString text);
    QCoro::Task<void> send(QString threadID, QString text);
    void answer(QString requestID, QString decision);
    QCoro::Task<void> interrupt(QString threadID);
    void stop();

    // A request id as the response carries it: a decimal integer as a number,
    // anything else as the text received.
    static QJsonValue responseID(const QString& requestID);

    std::function<void(QString threadID, State state, std::optional<QString> detail)> onState;
    std::function<void(QString threadID, Prompt prompt)> onPrompt;
    std::function<void(QString threadID, QList<Msg> messages)> onContent;

    const QHash<QString, QList<Msg>>& transcript() const { return transcript_; }
    const QString& currentThread() const { return currentThread_; }
    qint64 nextID() const { return nextID_; }
    int pendingRequests() const { return static_cast<int>(pending_.size()); }
    bool running() const;

private:
    class Pending;
    void readOutput();
    void handle(const JsonRpcLines::Message& message);
    void write(const QByteArray& line);
    void failPending();

    Config config_;
    QHash<QString, QList<Msg>> transcript_;
    QString currentThread_;
    std::unique_ptr<QProcess> proc_;
    bool stdinAttached_ = false;
    qint64 nextID_ = 1;
    QHash<qint64, std::shared_ptr<Pending>> pending_;
    JsonRpcLines::Splitter splitter_;
};

// One waiting request: finished() fires once, with the result or without.
class CodexAppServerClient::Pending : public QObject {
    Q_OBJECT
public:
    std::optional<QJsonObject> result;
    bool done = false;
    void finish(std::optional<QJsonObject> value) {
        if (done)
            return;
        done = true;
        result = std::move(value);
        emit finished();
    }
signals:
    void finished();
};

} // namespace vantle
