#include "transcripts/chat_tailer_set.h"

#include "discovery/agent_kind.h"
#include "platform/file_change_wait.h"
#include "platform/file_stamp.h"
#include "transcripts/chat_dispatch.h"
#include "transcripts/chat_signature.h"

#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace vantle {

namespace {

// The 10th and 11th consecutive miss repeat the empty chat to the requester;
// past the 50th the transcript is looked for less often, for as long as the
// session lives: a ~/.claude moved away and back is followed again.
constexpr int kResendMissLow = 9;
constexpr int kResendMissHigh = 10;
constexpr int kLastMiss = 48;
constexpr Duration kSlowPollWait{5000};

const size_t kEmptyChatSignature = chatSignature({});

bool isActiveState(SessionState state) {
    return state == SessionState::running || state == SessionState::thinking ||
           state == SessionState::editing;
}

} // namespace

ChatTailerSet::ChatTailerSet(std::shared_ptr<ChatHost> host,
                             std::shared_ptr<const OtherTranscripts> others, Clock* clock)
    : host_(std::move(host)), others_(std::move(others)), clock_(clock) {}

ChatTailerSet::~ChatTailerSet() {
    stopAll();
}

ChatHost::SessionPtr ChatTailerSet::findSession(const WireChatRequest& request) const {
    const QList<ChatHost::SessionPtr> sessions = host_->sessions();
    for (const auto& session : sessions) {
        if (session->id() == request.sessionID)
            return session;
    }
    if (!request.stableKey)
        return nullptr;
    for (const auto& session : sessions) {
        if (session->stableKey() == *request.stableKey && session->state() != SessionState::exited)
            return session;
    }
    return nullptr;
}

QCoro::Task<QList<WireChatMessage>> ChatTailerSet::read(QString path, QString kindName,
                                                        QString cwd) {
    auto reading = QtConcurrent::run([path, kindName, cwd, others = others_] {
        return chatMessages(path, kindName, cwd, *others);
    });
    co_return co_await reading;
}

void ChatTailerSet::send(const WireChatSync& sync, const QUuid& clientID) const {
    if (sendChat)
        sendChat(sync, clientID);
}

void ChatTailerSet::broadcast(const WireChatSync& sync) const {
    if (broadcastChat)
        broadcastChat(sync);
}

QCoro::Task<void> ChatTailerSet::chatRequest(WireChatRequest request, QUuid clientID) {
    QPointer<ChatTailerSet> self(this);
    const ChatHost::SessionPtr session = findSession(request);
    if (!session) {
        send(WireChatSync{request.sessionID, {}, std::nullopt}, clientID);
        co_return;
    }
    if (session->isNativeAdapter()) {
        auto asking = host_->nativeChat(request.sessionID);
        QList<WireChatMessage> chat = co_await asking;
        if (!self)
            co_return;
        WireChatSync native{request.sessionID, std::move(chat),
                            request.sessionID.toString(QUuid::WithoutBraces).toUpper()};
        send(native, clientID);
        co_return;
    }

    Start start;
    start.session = session;
    start.kindName = host_->agentKindName(*session);
    start.cwd = session->workingDirectory();
    start.requestedID = request.sessionID;
    start.requester = clientID;
    if (auto old = tailers_.take(request.sessionID); old.session)
        old.token.cancel();

    auto locating = host_->transcriptPath(session, start.kindName);
    start.firstPath = co_await locating;
    if (!self)
        co_return;
    if (start.firstPath) {
        auto reading = read(*start.firstPath, start.kindName, start.cwd);
        start.firstMessages = co_await reading;
        if (!self)
            co_return;
    }
    WireChatSync first{request.sessionID, start.firstMessages,
                       start.firstPath ? std::optional(transcriptID(*start.firstPath))
                                       : std::nullopt};
    send(first, clientID);

    // A session removed while the first reply was made gets no tailer.
    if (!host_->sessions().contains(session))
        co_return;
    // A second request may have stored a tailer meanwhile: one is left running.
    if (auto old = tailers_.take(request.sessionID); old.session)
        old.token.cancel();
    CancelToken token;
    tailers_.insert(request.sessionID, Entry{token, session});
    runTailer(std::move(start), token);
}

QCoro::Task<void> ChatTailerSet::runTailer(Start start, CancelToken token) {
    QPointer<ChatTailerSet> self(this);
    size_t lastSignature = chatSignature(start.firstMessages);
    std::optional<QString> lastTranscriptID =
        start.firstPath ? std::optional(transcriptID(*start.firstPath)) : std::nullopt;
    std::optional<FileStamp> lastModified;
    std::optional<QString> lastPath;
    std::optional<QString> watchPath = start.firstPath;
    int missCount = 0;

    for (;;) {
        const Duration wait = missCount > kLastMiss ? kSlowPollWait : kPollWait;
        auto waiting = awaitFileChange(watchPath, wait, clock_ ? *clock_ : Clock::current(), token);
        co_await waiting;
        if (!self || token.isCancelled())
            co_return;

        auto locating = host_->transcriptPath(start.session, start.kindName);
        const std::optional<QString> path = co_await locating;
        if (!self)
            co_return;

        if (!path) {
            if (missCount == kResendMissLow || missCount == kResendMissHigh) {
                send(WireChatSync{start.requestedID, {}, std::nullopt}, start.requester);
                ++missCount;
            } else if (missCount <= kLastMiss) {
                ++missCount;
            }
            // Nothing is left to follow once the session is gone.
            if (!host_->sessions().contains(start.session))
                break;
            continue;
        }

        const std::optional<FileStamp> modified = fileStamp(*path);
        const bool active =
            host_->isTurnActive(start.session->id()) || isActiveState(start.session->state());
        const bool rebuild = modified != lastModified || path != lastPath ||
                             lastSignature == kEmptyChatSignature || active ||
                             chatInDatabase(agentKindFromRaw(start.kindName));
        missCount = 0;
        if (!rebuild)
            continue;

        lastPath = path;
        watchPath = path;
        lastModified = modified;
        auto reading = read(*path, start.kindName, start.cwd);
        QList<WireChatMessage> messages = co_await reading;
        if (!self)
            co_return;
        const size_t signature = chatSignature(messages);
        const QString id = transcriptID(*path);
        if (signature != lastSignature || lastTranscriptID != id) {
            host_->markRunning(start.requestedID);
            lastSignature = signature;
            lastTranscriptID = id;
            broadcast(WireChatSync{start.requestedID, std::move(messages), id});
        }
    }
}

void ChatTailerSet::stop(const QUuid& sessionID) {
    for (auto it = tailers_.begin(); it != tailers_.end();) {
        if (it.key() == sessionID || it->session->id() == sessionID) {
            it->token.cancel();
            it = tailers_.erase(it);
        } else {
            ++it;
        }
    }
}

void ChatTailerSet::stopAll() {
    for (Entry& entry : tailers_)
        entry.token.cancel();
    tailers_.clear();
}

} // namespace vantle
