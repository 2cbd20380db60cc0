#include "terminals/codex_app_server_client.h"

#include "terminals/terminals_log.h"

#include <QCoro/QCoroSignal>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>

namespace vantle {

namespace {

QString idText(const QJsonValue& id) {
    if (id.isString())
        return id.toString();
    return QString::number(static_cast<qint64>(id.toDouble()));
}

} // namespace

QString CodexAppServerClient::rawValue(State state) {
    switch (state) {
    case State::running: return QStringLiteral("running");
    case State::idle: return QStringLiteral("idle");
    case State::paused: return QStringLiteral("paused");
    case State::waitingForInput: return QStringLiteral("waitingForInput");
    case State::failed: return QStringLiteral("failed");
    }
    return {};
}

std::optional<CodexAppServerClient::State> CodexAppServerClient::stateFromRaw(const QString& raw) {
    for (State state :
         {State::running, State::idle, State::paused, State::waitingForInput, State::failed}) {
        if (rawValue(state) == raw)
            return state;
    }
    return std::nullopt;
}

CodexAppServerClient::CodexAppServerClient(Config config, qsizetype maxLine, QObject* parent)
    : QObject(parent), config_(std::move(config)), splitter_(maxLine) {}

CodexAppServerClient::~CodexAppServerClient() {
    stop();
}

bool CodexAppServerClient::start() {
    if (proc_ || !config_.codexPath || config_.codexPath->isEmpty())
        return false;
    proc_ = std::make_unique<QProcess>();
    proc_->setProgram(*config_.codexPath);
    proc_->setArguments({QStringLiteral("app-server")});
    proc_->setWorkingDirectory(config_.cwd.isEmpty() ? QStringLiteral("/") : config_.cwd);
    proc_->setStandardErrorFile(QProcess::nullDevice());
    connect(proc_.get(), &QProcess::readyReadStandardOutput, this,
            &CodexAppServerClient::readOutput);
    connect(proc_.get(), &QProcess::finished, this, [this] {
        stdinAttached_ = false;
        failPending(); // nobody will answer them now
    });
    proc_->start();
    if (!proc_->waitForStarted(5000)) {
        qCDebug(lcTerminals) << "codex app-server did not start:" << proc_->errorString();
        proc_.reset();
        return false;
    }
    stdinAttached_ = true;
    return true;
}

bool CodexAppServerClient::running() const {
    return proc_ && proc_->state() == QProcess::Running;
}

void CodexAppServerClient::write(const QByteArray& line) {
    if (stdinAttached_ && proc_)
        proc_->write(line);
}

QCoro::Task<std::optional<QJsonObject>> CodexAppServerClient::request(QString method,
                                                                      QJsonObject params) {
    const qint64 id = nextID_++;
    const std::optional<QByteArray> line = JsonRpcLines::request(id, method, params);
    if (!line)
        co_return std::nullopt;
    auto pending = std::make_shared<Pending>();
    pending_.insert(id, pending);
    write(*line);
    if (!pending->done)
        co_await qCoro(pending.get(), &Pending::finished);
    co_return pending->result;
}

void CodexAppServerClient::respond(QJsonValue id, QJsonObject result) {
    if (const auto line = JsonRpcLines::response(id, result))
        write(*line);
}

QJsonValue CodexAppServerClient::responseID(const QString& requestID) {
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    if (decimal.match(requestID).hasMatch()) {
        bool ok = false;
        const qint64 number = requestID.toLongLong(&ok, 10);
        if (ok)
            return QJsonValue(number);
    }
    return QJsonValue(requestID);
}

void CodexAppServerClient::appendUserMessage(QString threadID, QString text) {
    if (threadID.isEmpty())
        return;
    QList<Msg>& messages = transcript_[threadID];
    messages.append(
        Msg{QStringLiteral("u-") + QString::number(messages.size()), QStringLiteral("user"), text});
    if (onContent)
        onContent(threadID, messages);
}

QCoro::Task<void> CodexAppServerClient::send(QString threadID, QString text) {
    currentThread_ = threadID;
    appendUserMessage(threadID, text);
    const QJsonArray input{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                       {QStringLiteral("text"), text}}};
    QJsonObject params{{QStringLiteral("threadId"), threadID}, {QStringLiteral("input"), input}};
    auto starting = request(QStringLiteral("turn/start"), std::move(params));
    co_await starting; // its result and failure are not needed
}

void CodexAppServerClient::answer(QString requestID, QString decision) {
    respond(responseID(requestID), QJsonObject{{QStringLiteral("decision"), decision}});
}

QCoro::Task<void> CodexAppServerClient::interrupt(QString threadID) {
    QJsonObject params{{QStringLiteral("threadId"), threadID}};
    auto interrupting = request(QStringLiteral("turn/interrupt"), std::move(params));
    co_await interrupting;
}

void CodexAppServerClient::stop() {
    stdinAttached_ = false;
    if (proc_) {
        proc_->disconnect(this);
        proc_->terminate();
        if (!proc_->waitForFinished(1000)) {
            proc_->kill();
            proc_->waitForFinished(1000);
        }
        proc_.reset();
    }
    failPending();
}

void CodexAppServerClient::failPending() {
    const auto waiting = std::move(pending_);
    pending_.clear();
    for (const auto& pending : waiting)
        pending->finish(std::nullopt);
}

void CodexAppServerClient::readOutput() {
    if (!proc_)
        return;
    const std::vector<QByteArray> lines = splitter_.feed(proc_->readAllStandardOutput());
    for (const QByteArray& line : lines) {
        if (const auto message = JsonRpcLines::parse(line))
            handle(*message);
        else
            qCDebug(lcTerminals) << "codex app-server line is no JSON-RPC message; dropped";
    }
}

void CodexAppServerClient::handle(const JsonRpcLines::Message& message) {
    using Kind = JsonRpcLines::Message::Kind;
    const QString thread = message.params.value(QLatin1String("threadId")).toString();
    switch (message.kind) {
    case Kind::response:
    case Kind::error: {
        if (!message.id.isDouble())
            return;
        const auto pending = pending_.take(static_cast<qint64>(message.id.toDouble()));
        if (pending)
            pending->finish(message.kind == Kind::response ? std::optional(message.result)
                                                           : std::nullopt);
        return;
    }
    case Kind::request: {
        // The server asks before it runs a command or changes files.
        if (!message.method.endsWith(QLatin1String("requestApproval")) || !onPrompt)
            return;
        Prompt prompt;
        prompt.requestID = idText(message.id);
        prompt.title = message.params.value(QLatin1String("reason")).toString(message.method);
        prompt.options = {
            {QStringLiteral("Approve"), QStringLiteral("approved")},
            {QStringLiteral("Approve for session"), QStringLiteral("approved_for_session")},
            {QStringLiteral("Deny"), QStringLiteral("denied")}};
        onPrompt(thread, prompt);
        if (onState)
            onState(thread, State::waitingForInput, prompt.title);
        return;
    }
    case Kind::notification: {
        if (message.method == QLatin1String("turn/started") && onState)
            onState(thread, State::running, std::nullopt);
        else if (message.method == QLatin1String("turn/completed") && onState)
            onState(thread, State::idle, std::nullopt);
        else if (message.method == QLatin1String("error") && onState)
            onState(thread, State::failed,
                    message.params.value(QLatin1String("message")).toString());
        else if (message.method == QLatin1String("item/agentMessage/delta") && !thread.isEmpty()) {
            QList<Msg>& messages = transcript_[thread];
            const QString itemID = message.params.value(QLatin1String("itemId")).toString();
            if (messages.isEmpty() || messages.last().id != itemID ||
                messages.last().role != QLatin1String("assistant"))
                messages.append(Msg{itemID, QStringLiteral("assistant"), QString()});
            messages.last().text += message.params.value(QLatin1String("delta")).toString();
            if (onContent)
                onContent(thread, messages);
        }
        return;
    }
    }
}

} // namespace vantle
