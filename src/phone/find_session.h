#pragma once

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

} // namespace vantle
