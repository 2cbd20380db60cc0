#include "terminals/native_sessions.h"

namespace vantle {

std::shared_ptr<CodexAppServerClient> NativeSessions::clientOf(const QUuid& sessionID) const {
    const auto native = bySession_.constFind(sessionID);
    if (native == bySession_.cend())
        return nullptr;
    return codexClients_.value(native->cwd);
}

void NativeSessions::attach(Native native, std::shared_ptr<CodexAppServerClient> client) {
    if (!codexClients_.contains(native.cwd) && client)
        codexClients_.insert(native.cwd, std::move(client));
    byNative_.insert(native.nativeID, native.id);
    bySession_.insert(native.id, std::move(native));
}

void NativeSessions::setPendingRequest(const QUuid& sessionID, const QString& requestID) {
    if (bySession_.contains(sessionID))
        pendingReqID_.insert(sessionID, requestID);
}

QCoro::Task<void> NativeSessions::sendInput(QUuid sessionID, QString text) {
    const auto client = clientOf(sessionID);
    if (!client)
        co_return;
    const QString thread = bySession_.value(sessionID).nativeID;
    co_await client->send(thread, text);
}

QCoro::Task<void> NativeSessions::answer(QUuid sessionID, QString decision) {
    const auto client = clientOf(sessionID);
    if (!client || !pendingReqID_.contains(sessionID))
        co_return;
    client->answer(pendingReqID_.value(sessionID), decision);
    pendingReqID_.remove(sessionID);
}

QCoro::Task<void> NativeSessions::interrupt(QUuid sessionID) {
    const auto client = clientOf(sessionID);
    if (!client)
        co_return;
    const QString thread = bySession_.value(sessionID).nativeID;
    co_await client->interrupt(thread);
}

QCoro::Task<void> NativeSessions::end(QUuid sessionID) {
    const auto found = bySession_.constFind(sessionID);
    if (found == bySession_.cend())
        co_return;
    const Native native = *found;
    bySession_.remove(sessionID);
    byNative_.remove(native.nativeID);
    pendingReqID_.remove(sessionID);
    lastEventAt_.remove(sessionID);
    content_.remove(sessionID);
    for (const Native& other : std::as_const(bySession_)) {
        if (other.cwd == native.cwd)
            co_return; // the folder's client still serves another session
    }
    if (const auto client = codexClients_.take(native.cwd))
        client->stop();
}

QCoro::Task<void> NativeSessions::shutdown() {
    const auto clients = codexClients_;
    for (const auto& client : clients)
        client->stop();
    codexClients_.clear();
    bySession_.clear();
    byNative_.clear();
    pendingReqID_.clear();
    co_return;
}

QCoro::Task<std::optional<QList<WireChatMessage>>> NativeSessions::content(QUuid sessionID) {
    if (const auto found = content_.constFind(sessionID); found != content_.cend())
        co_return *found;
    co_return std::nullopt;
}

std::optional<QDateTime> NativeSessions::lastEventAt(const QUuid& sessionID) const {
    if (const auto found = lastEventAt_.constFind(sessionID); found != lastEventAt_.cend())
        return *found;
    return std::nullopt;
}

} // namespace vantle
