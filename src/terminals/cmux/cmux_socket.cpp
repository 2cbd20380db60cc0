#include "terminals/cmux/cmux_socket.h"

#include "discovery/status_glyphs.h"
#include "discovery/text_trim.h"
#include "platform/file_descriptor.h"
#include "platform/unix_socket.h"
#include "systemtext/strict_utf8.h"
#include "terminals/key_texts.h"
#include "terminals/terminals_log.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QThread>


namespace vantle {

namespace {

// A reply larger than this is cut; no answer of cmux comes near it.
constexpr qsizetype kMaxReplyBytes = 32 * 1024 * 1024;
// However a peer trickles its bytes, one request ends after this.
constexpr std::chrono::milliseconds kRequestLimit{3000};

const QRegularExpression& uuidPattern() {
    static const QRegularExpression pattern(QStringLiteral(
        "[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}"));
    return pattern;
}

bool holdsLineBreak(const QString& text) {
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

void nameWorkerThread() {
    QThread* thread = QThread::currentThread();
    if (thread->objectName().isEmpty())
        thread->setObjectName(QStringLiteral("com.vantle.cmux.socket"));
}

} // namespace

QString CmuxError::message(const QString& socketPath) const {
    const QString number = QString::number(errorNumber);
    switch (code) {
    case Code::socketFailed: return QStringLiteral("socket() failed: errno ") + number;
    case Code::connectFailed:
        return QStringLiteral("connect() to %1 failed: errno ").arg(socketPath) + number;
    case Code::sendFailed: return QStringLiteral("send() failed: errno ") + number;
    case Code::notConnected: return QStringLiteral("Not connected to cmux socket");
    case Code::untrustedSocket:
        return QStringLiteral("%1 is not a socket served by this user; not connecting")
            .arg(socketPath);
    }
    return {};
}

// --- one connection --------------------------------------------------------

CmuxConnection::CmuxConnection(const CmuxClient& client) : client_(client) {}

CmuxConnection::~CmuxConnection() {
    close();
}

void CmuxConnection::close() {
    FileDescriptor::close(fd_);
}

std::optional<CmuxError> CmuxConnection::connect() {
    close();
    const UnixSocket::OwnedConnection connection = UnixSocket::connectOwned(client_.socketPath());
    using Error = UnixSocket::OwnedConnection::Error;
    switch (connection.error) {
    case Error::none: break;
    case Error::socketFailed:
        return CmuxError{CmuxError::Code::socketFailed, connection.errorNumber};
    case Error::connectFailed:
        return CmuxError{CmuxError::Code::connectFailed, connection.errorNumber};
    case Error::notOwned:
        qCDebug(lcTerminals) << "refusing" << client_.socketPath() << ": not served by this user";
        return CmuxError{CmuxError::Code::untrustedSocket, connection.errorNumber};
    }
    fd_ = connection.fd;
    const std::optional<QString> password = client_.password();
    if (password && !password->isEmpty()) {
        // Its reply is not looked at; a failure leaves the connection open.
        exchange(QStringLiteral("auth ") + *password, CmuxClient::authTimeout, Until::firstLine);
    }
    return std::nullopt;
}

CmuxConnection::Reply CmuxConnection::send(const QString& line, std::chrono::milliseconds timeout) {
    return exchange(line, timeout, Until::quiet);
}

CmuxConnection::Reply CmuxConnection::exchange(const QString& line,
                                               std::chrono::milliseconds timeout, Until until) {
    Reply reply;
    lastRequestSent_ = false;
    if (fd_ < 0) {
        reply.error = CmuxError{CmuxError::Code::notConnected, 0};
        return reply;
    }
    lastRequestSent_ = false;
    if (!UnixSocket::sendAll(fd_, line.toUtf8() + '\n')) {
        reply.error = CmuxError{CmuxError::Code::sendFailed, errno};
        close(); // cmux is gone: later requests fail at once
        return reply;
    }
    lastRequestSent_ = true;
    std::function<bool(const QByteArray&)> complete;
    if (until == Until::firstLine)
        complete = [](const QByteArray& bytes) { return bytes.contains('\n'); };
    else if (until == Until::wholeJson)
        complete = &CmuxClient::holdsWholeJsonObject;
    const QByteArray bytes = UnixSocket::readReply(fd_, timeout, std::max(timeout, kRequestLimit),
                                                   kMaxReplyBytes, complete);
    reply.text = trimLineBreaks(SystemText::strictUtf8(bytes));
    return reply;
}

std::optional<QJsonObject> CmuxConnection::call(const QString& method, const QJsonObject& params,
                                                std::chrono::milliseconds timeout) {
    QJsonObject request;
    request.insert(QStringLiteral("id"), 1);
    request.insert(QStringLiteral("method"), method);
    request.insert(QStringLiteral("params"), params);
    const QString line = QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact));
    const Reply reply = exchange(line, timeout, Until::wholeJson);
    lastRequestRefused_ = false;
    if (reply.error)
        return std::nullopt;
    std::optional<QJsonObject> result = CmuxClient::resultOf(reply.text.toUtf8());
    lastRequestRefused_ = !result && CmuxClient::refusesAccess(reply.text);
    return result;
}

// --- the client -------------------------------------------------------------

CmuxClient::CmuxClient(QString socketPath) : socketPath_(std::move(socketPath)) {
    worker_.setMaxThreadCount(1);
    worker_.setExpiryTimeout(-1);
    worker_.setObjectName(QStringLiteral("com.vantle.cmux.socket"));
}

CmuxClient::~CmuxClient() {
    worker_.waitForDone();
}

bool CmuxClient::setPassword(const std::optional<QString>& password) {
    // A line break would end the auth line and send the rest as a command.
    if (password && holdsLineBreak(*password))
        return false;
    const std::lock_guard lock(passwordMutex_);
    password_ = password && !password->isEmpty() ? password : std::nullopt;
    return true;
}

std::optional<QString> CmuxClient::password() const {
    const std::lock_guard lock(passwordMutex_);
    return password_;
}

bool CmuxClient::socketExists() const {
    return QFileInfo(socketPath_).exists() || QFileInfo(socketPath_).isSymLink();
}

void CmuxClient::pauseBeforeRetry() {
    QThread::msleep(100);
}

QList<CmuxWorkspace> CmuxClient::listWorkspacesNow() {
    nameWorkerThread();
    for (int attempt = 1; attempt <= 2; ++attempt) {
        CmuxConnection connection(*this);
        if (const auto error = connection.connect()) {
            qCDebug(lcTerminals) << error->message(socketPath_);
        } else {
            const CmuxConnection::Reply reply =
                connection.send(QStringLiteral("list_workspaces"), listTimeout);
            connection.close();
            if (!reply.error) {
                if (refusesAccess(reply.text)) {
                    accessDenied_ = true;
                    return {};
                }
                QList<CmuxWorkspace> workspaces = parseWorkspaces(reply.text);
                if (!workspaces.isEmpty()) {
                    accessDenied_ = false;
                    return workspaces;
                }
            }
        }
        if (attempt == 1)
            pauseBeforeRetry();
    }
    return {};
}

QStringList CmuxClient::listSurfacesNow(const QString& workspace) {
    nameWorkerThread();
    CmuxConnection connection(*this);
    if (connection.connect())
        return {};
    const CmuxConnection::Reply reply =
        connection.send(QStringLiteral("list_surfaces ") + workspace, listTimeout);
    return reply.error ? QStringList() : parseSurfaces(reply.text);
}

std::optional<QString> CmuxClient::readTextNow(const QString& surface, int lines) {
    nameWorkerThread();
    CmuxConnection connection(*this);
    if (connection.connect())
        return std::nullopt;
    QJsonObject params;
    params.insert(QStringLiteral("surface_id"), surface);
    params.insert(QStringLiteral("scrollback"), true);
    params.insert(QStringLiteral("lines"), lines);
    const std::optional<QJsonObject> result =
        connection.call(QStringLiteral("surface.read_text"), params, jsonTimeout);
    if (!result)
        return std::nullopt;
    const QJsonValue text = result->value(QStringLiteral("text"));
    if (!text.isString())
        return std::nullopt;
    return text.toString();
}

namespace {

bool callOn(CmuxConnection& connection, const QString& method, const QString& surface,
            const char* field, const QString& value) {
    QJsonObject params;
    params.insert(QStringLiteral("surface_id"), surface);
    params.insert(QLatin1String(field), value);
    connection.call(method, params, CmuxClient::jsonTimeout);
    // A request that reached cmux counts as delivered unless cmux refused it
    // for want of authentication.
    return connection.lastRequestSent() && !connection.lastRequestRefused();
}

bool sendTextOn(CmuxConnection& connection, const QString& surface, const QString& text) {
    return callOn(connection, QStringLiteral("surface.send_text"), surface, "text", text);
}

bool sendKeyOn(CmuxConnection& connection, const QString& surface, const QString& key) {
    return callOn(connection, QStringLiteral("surface.send_key"), surface, "key", key);
}

} // namespace

bool CmuxClient::sendTextNow(const QString& surface, const QString& text) {
    nameWorkerThread();
    CmuxConnection connection(*this);
    return !connection.connect() && sendTextOn(connection, surface, text);
}

bool CmuxClient::sendKeyNow(const QString& surface, const QString& key) {
    nameWorkerThread();
    CmuxConnection connection(*this);
    return !connection.connect() && sendKeyOn(connection, surface, key);
}

bool CmuxClient::submitNow(const QString& surface, const QString& text) {
    nameWorkerThread();
    CmuxConnection connection(*this);
    if (connection.connect())
        return false;
    using KeyTexts::Key;
    bool ok = sendKeyOn(connection, surface, cmuxKeyName(Key::ctrlU));
    if (!text.contains(QLatin1Char('\n'))) {
        ok = sendTextOn(connection, surface, text) && ok;
    } else {
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (!lines[i].isEmpty())
                ok = sendTextOn(connection, surface, lines[i]) && ok;
            if (i + 1 < lines.size())
                ok = sendKeyOn(connection, surface, cmuxKeyName(Key::shiftEnter)) && ok;
        }
    }
    return sendKeyOn(connection, surface, cmuxKeyName(Key::enter)) && ok;
}

QCoro::Task<QList<CmuxWorkspace>> CmuxClient::listWorkspaces() {
    auto work = [this] { return listWorkspacesNow(); };
    co_return co_await onWorker(std::move(work));
}

QCoro::Task<QStringList> CmuxClient::listSurfaces(QString workspace) {
    auto work = [this, workspace] { return listSurfacesNow(workspace); };
    co_return co_await onWorker(std::move(work));
}

QCoro::Task<std::optional<QString>> CmuxClient::readText(QString surface, int lines) {
    auto work = [this, surface, lines] { return readTextNow(surface, lines); };
    co_return co_await onWorker(std::move(work));
}

QCoro::Task<bool> CmuxClient::sendText(QString surface, QString text) {
    auto work = [this, surface, text] { return sendTextNow(surface, text); };
    co_return co_await onWorker(std::move(work));
}

QCoro::Task<bool> CmuxClient::sendKey(QString surface, QString key) {
    auto work = [this, surface, key] { return sendKeyNow(surface, key); };
    co_return co_await onWorker(std::move(work));
}

QCoro::Task<bool> CmuxClient::submit(QString surface, QString text) {
    auto work = [this, surface, text] { return submitNow(surface, text); };
    co_return co_await onWorker(std::move(work));
}

// --- parsers ------------------------------------------------------------------

QList<CmuxWorkspace> CmuxClient::parseWorkspaces(const QString& reply) {
    QList<CmuxWorkspace> workspaces;
    for (const QString& raw : reply.split(QLatin1Char('\n'))) {
        const QString line = trimBlanks(raw);
        if (line.isEmpty())
            continue;
        const QRegularExpressionMatch match = uuidPattern().match(line);
        if (!match.hasMatch())
            continue;
        CmuxWorkspace workspace;
        workspace.uuid = match.captured(0);
        workspace.name = stripStatusGlyphs(trimBlanks(line.mid(match.capturedEnd(0))));
        if (workspace.name.isEmpty())
            workspace.name = workspace.uuid;
        workspaces.append(std::move(workspace));
    }
    return workspaces;
}

QStringList CmuxClient::parseSurfaces(const QString& reply) {
    QStringList surfaces;
    for (const QString& raw : reply.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = uuidPattern().match(trimBlanks(raw));
        if (match.hasMatch())
            surfaces.append(match.captured(0));
    }
    return surfaces;
}

bool CmuxClient::refusesAccess(const QString& reply) {
    // Workspace names may hold any text: only lines without a workspace count.
    for (const QString& line : reply.split(QLatin1Char('\n')))
        if (!uuidPattern().match(line).hasMatch() &&
            (line.contains(QLatin1String("Access denied")) ||
             line.contains(QLatin1String("send auth"))))
            return true;
    return false;
}

bool CmuxClient::holdsWholeJsonObject(const QByteArray& bytes) {
    qsizetype i = 0;
    while (i < bytes.size() &&
           (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n'))
        ++i;
    if (i == bytes.size() || bytes[i] != '{')
        return false;
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
            ++depth;
        else if ((c == '}' || c == ']') && --depth == 0)
            return true;
    }
    return false;
}

std::optional<QJsonObject> CmuxClient::resultOf(const QByteArray& reply) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(reply, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue result = document.object().value(QStringLiteral("result"));
    if (!result.isObject())
        return std::nullopt;
    return result.toObject();
}

QCoro::Task<QString> CmuxClientInput::readText(QString surface, int lines) {
    const std::optional<QString> text = co_await client_.readText(surface, lines);
    co_return text.value_or(QString());
}

QCoro::Task<bool> CmuxClientInput::submit(QString surface, QString text) {
    co_return co_await client_.submit(surface, text);
}

QCoro::Task<bool> CmuxClientInput::sendText(QString surface, QString text) {
    co_return co_await client_.sendText(surface, text);
}

QCoro::Task<bool> CmuxClientInput::sendKey(QString surface, QString key) {
    co_return co_await client_.sendKey(surface, key);
}

} // namespace vantle
