#pragma once

#include "runtime/clock.h"
#include "state/engine_context.h"
#include "state/hooks/hook_prompts.h"
#include "state/hooks/hook_session_matcher.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <memory>

namespace vantle {

class AgentSession;

// Applies the hook events that arrived since the previous pass, oldest first:
// each finds its session, moves its state and bookkeeping, goes to the phones
// as "agent_state" and is offered for a push. An event whose session is not
// known yet (a freshly started agent) asks for a rescan and is tried again on
// later passes for a while.
class HookEventPass {
public:
    using SessionPtr = std::shared_ptr<AgentSession>;

    static constexpr Duration kRetryWindow{10000};
    // Beyond this many waiting events the oldest go: they are noise by then.
    static constexpr qsizetype kMaxWaiting = 256;

    HookEventPass(const EngineContext& context, ScreenCapture& capture)
        : context_(context), matcher_(context), prompts_(context, capture) {}

    QCoro::Task<void> run();

    // Events still looking for their session.
    qsizetype waitingEvents() const { return waiting_.size(); }

    // Events may wait to be read or applied: a pass is under way, or a file
    // came since the last one began.
    bool eventsPending() const { return inFlight_ || arrivalUnread_; }
    // An event file came; the next pass takes it.
    void noteArrival() { arrivalUnread_ = true; }
    // A mark of this moment. Once `readSince(mark)` holds, a pass that began
    // after the mark has ended: every event file written before the mark was
    // taken and applied, or left waiting for a session not yet found.
    quint64 mark() const { return started_; }
    bool readSince(quint64 mark) const { return finished_ > mark; }

private:
    struct Waiting {
        HookEvent event;
        MonotonicTime since;
    };

    QCoro::Task<void> takeAndApply();
    QCoro::Task<void> apply(HookEvent event, SessionPtr session);
    // The event types other than "permission" and "waiting".
    QCoro::Task<void> applyState(HookEvent event, SessionPtr session);
    void keepWaiting(Waiting waiting);

    const EngineContext& context_;
    HookSessionMatcher matcher_;
    HookPrompts prompts_;
    QList<Waiting> waiting_;
    quint64 started_ = 0;
    quint64 finished_ = 0;
    bool inFlight_ = false;
    bool arrivalUnread_ = false;
};

} // namespace vantle
