#pragma once

#include "discovery/cmux_surfaces.h"
#include "runtime/pool_hop.h"
#include "terminals/cmux/cmux_input.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

namespace vantle {

// A failure of one step of a cmux connection. Operations turn them into empty
// answers; they never reach the rest of the system.
struct CmuxError {
    enum class Code { socketFailed, connectFailed, sendFailed, notConnected, untrustedSocket };
    Code code = Code::notConnected;
    int errorNumber = 0;

    QString message(const QString& socketPath) const;
    bool operator==(const CmuxError&) const = default;
};

class CmuxClient;

// One connection, used by one operation on the client's worker and closed
// when it goes. Connecting authenticates when a password is set.
class CmuxConnection {
public:
    explicit CmuxConnection(const CmuxClient& client);
    ~CmuxConnection();
    CmuxConnection(const CmuxConnection&) = delete;
    CmuxConnection& operator=(const CmuxConnection&) = delete;

    std::optional<CmuxError> connect();
    // Sends one line command and gives cmux's reply, read until cmux closes
    // or stays quiet for `timeout`.
    struct Reply {
        std::optional<CmuxError> error;
        QString text;
    };
    Reply send(const QString& line, std::chrono::milliseconds timeout);
    // One JSON request; its "result" object, or nothing. Reading stops as soon
    // as a whole JSON object has arrived.
    std::optional<QJsonObject> call(const QString& method, const QJsonObject& params,
                                    std::chrono::milliseconds timeout);
    void close();
    bool isConnected() const { return fd_ >= 0; }
    // Whether the last request's line was handed to cmux.
    bool lastRequestSent() const { return lastRequestSent_; }
    // Whether cmux answered the last request by asking for authentication.
    bool lastRequestRefused() const { return lastRequestRefused_; }

private:
    enum class Until { quiet, firstLine, wholeJson };
    Reply exchange(const QString& line, std::chrono::milliseconds timeout, Until until);

    const CmuxClient& client_;
    int fd_ = -1;
    bool lastRequestSent_ = false;
    bool lastRequestRefused_ = false;
};

// The cmux routes through the cmux control-socket client. Each operation
// reports false when cmux cannot be reached or refuses the request.
class CmuxClientInput final : public CmuxInput {
public:
    explicit CmuxClientInput(CmuxClient& client) : client_(client) {}

    QCoro::Task<QString> readText(QString surface, int lines) override;
    QCoro::Task<bool> submit(QString surface, QString text) override;
    QCoro::Task<bool> sendText(QString surface, QString text) override;
    QCoro::Task<bool> sendKey(QString surface, QString key) override;

private:
    CmuxClient& client_;
};

// The client of cmux's control socket. Every socket operation runs on one
// worker thread of its own, one at a time, so the main thread never waits on
// cmux and two operations never overlap. Create on the main thread; it must
// outlive the operations it runs.
class CmuxClient final : public CmuxListing {
public:
    static constexpr char defaultSocketPath[] = "/tmp/cmux.sock";
    static constexpr std::chrono::milliseconds authTimeout{200};
    static constexpr std::chrono::milliseconds listTimeout{100};
    static constexpr std::chrono::milliseconds jsonTimeout{600};

    explicit CmuxClient(QString socketPath = QString::fromLatin1(defaultSocketPath));
    ~CmuxClient() override;

    const QString& socketPath() const { return socketPath_; }

    // The password sent at the start of every connection; absent or empty
    // sends none. One holding a line break is refused (false) and changes nothing.
    bool setPassword(const std::optional<QString>& password);
    std::optional<QString> password() const;

    bool socketExists() const override;
    // The input routes and screen reads through this client.
    CmuxInput& input() { return input_; }
    bool accessDenied() const override { return accessDenied_.load(); }

    // Runs blocking work on the worker and resumes the caller with its result.
    // Callers name the work before awaiting (see the compiler note in DESIGN).
    template <typename Work> auto onWorker(Work work) -> QCoro::Task<decltype(work())> {
        auto hop = onPool(worker_, std::move(work));
        co_return co_await hop;
    }

    QCoro::Task<QList<CmuxWorkspace>> listWorkspaces() override;
    QCoro::Task<QStringList> listSurfaces(QString workspace) override;
    QCoro::Task<std::optional<QString>> readText(QString surface, int lines);
    // True when the request reached cmux and cmux did not refuse it.
    QCoro::Task<bool> sendText(QString surface, QString text);
    QCoro::Task<bool> sendKey(QString surface, QString key);
    // Clears the input line, types the text (line breaks as Shift-Enter) and
    // presses Enter, all on one connection.
    QCoro::Task<bool> submit(QString surface, QString text);

    // The blocking forms; call them on the worker.
    QList<CmuxWorkspace> listWorkspacesNow();
    QStringList listSurfacesNow(const QString& workspace);
    std::optional<QString> readTextNow(const QString& surface, int lines);
    bool sendTextNow(const QString& surface, const QString& text);
    bool sendKeyNow(const QString& surface, const QString& key);
    bool submitNow(const QString& surface, const QString& text);

    // Parsers of cmux's replies.
    static QList<CmuxWorkspace> parseWorkspaces(const QString& reply);
    static QStringList parseSurfaces(const QString& reply);
    // cmux asks for authentication: said on a line that names no workspace.
    static bool refusesAccess(const QString& reply);
    // Whether the bytes hold one whole JSON object (then maybe more bytes).
    static bool holdsWholeJsonObject(const QByteArray& bytes);
    // The "result" object of a JSON reply.
    static std::optional<QJsonObject> resultOf(const QByteArray& reply);

private:
    friend class CmuxConnection;
    // A retry pause between the two attempts of a listing.
    static void pauseBeforeRetry();

    QString socketPath_;
    mutable std::mutex passwordMutex_;
    std::optional<QString> password_;
    std::atomic<bool> accessDenied_{false};
    CmuxClientInput input_{*this};
    QThreadPool worker_; // last: waits for running work before the rest goes
};

} // namespace vantle
