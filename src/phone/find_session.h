#pragma once

#include "phone/payload.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace vantle {

class AgentSession;
class SessionRegistry;

// The command's session: the first with `id`, else (when a key is given) the
// first not exited with `stableKey`; null when none.
std::shared_ptr<AgentSession> findSession(const SessionRegistry& registry, const QUuid& id,
                                          const std::optional<QString>& stableKey = std::nullopt);

// Whether `session` is still the registry's (not removed while a task waited).
bool isRegistered(const SessionRegistry& registry, const AgentSession& session);

// A phone's command on one session, as its handler opens it: the request,
// its session and a watch on the handler's owner.
template <WireRecord T> class SessionCommand {
public:
    SessionCommand(T request, std::shared_ptr<AgentSession> session, QObject* owner,
                   const SessionRegistry& registry)
        : request(std::move(request)), session(std::move(session)), owner_(owner),
          registry_(&registry) {}

    // After an await: the owner lives (its parts with it, the registry among
    // them) and the session was not removed meanwhile.
    bool holds() const { return owner_ && isRegistered(*registry_, *session); }
    bool ownerLives() const { return !owner_.isNull(); }

    T request;
    std::shared_ptr<AgentSession> session;

private:
    QPointer<QObject> owner_;
    const SessionRegistry* registry_;
};

// The one opening of a session command: the payload decoded, the session
// found (by its stable key too where the request carries one). Nullopt when
// the command is dropped; it never answers the phone.
template <WireRecord T>
std::optional<SessionCommand<T>> openSessionCommand(const WireEnvelope& envelope,
                                                    const SessionRegistry& registry,
                                                    QObject* owner) {
    auto request = decodePayload<T>(envelope);
    if (!request)
        return std::nullopt;
    std::optional<QString> stableKey;
    if constexpr (requires { request->stableKey; })
        stableKey = request->stableKey;
    auto session = findSession(registry, request->sessionID, stableKey);
    if (!session)
        return std::nullopt;
    return SessionCommand<T>(std::move(*request), std::move(session), owner, registry);
}

} // namespace vantle
