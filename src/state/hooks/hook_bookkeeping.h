#pragma once

#include "state/engine_context.h"

#include <QCoro/QCoroTask>
#include <QDateTime>

#include <memory>

namespace vantle {

class AgentSession;

namespace HookBookkeeping {

// The one value a hook override holds; only its presence is ever tested.
QDateTime distantFuture();
// No strong prompt seen, no reads without it.
void clearPromptTracking(SessionEngineState& state);
// When the session's transcript was last written, else now: a later write
// tells that the agent moved on past a raised prompt.
QCoro::Task<QDateTime> promptRaisedTime(const EngineContext& context,
                                        std::shared_ptr<AgentSession> session, QString kindName);
// A session's id as pushes carry it: upper case, no braces.
QString pushSessionID(const AgentSession& session);

} // namespace HookBookkeeping

} // namespace vantle
