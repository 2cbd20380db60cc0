#pragma once

#include <QCoro/QCoroTask>

namespace vantle {

// The passes of the state engine that the core's loops run on the main thread.
class StateEngine {
public:
    virtual ~StateEngine() = default;

    // One pass over the hook events that arrived since the previous one.
    virtual QCoro::Task<void> processHookEvents() = 0;
    // One pass over every session's screen and transcript.
    virtual QCoro::Task<void> screenPass() = 0;

    // Whether hook events may wait to be read or applied, a mark of this
    // moment, and whether every hook event written before a mark has been
    // applied since (see HookEventPass). Without hook events there is nothing
    // to wait for.
    virtual bool eventsPending() const { return false; }
    virtual void noteEventArrival() {}
    virtual quint64 eventsMark() const { return 0; }
    virtual bool eventsReadSince(quint64 mark) const {
        (void)mark;
        return true;
    }
};

// No engine: a pass does nothing.
class NullStateEngine final : public StateEngine {
public:
    QCoro::Task<void> processHookEvents() override { co_return; }
    QCoro::Task<void> screenPass() override { co_return; }
};

} // namespace vantle
