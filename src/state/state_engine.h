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
};

// No engine: a pass does nothing.
class NullStateEngine final : public StateEngine {
public:
    QCoro::Task<void> processHookEvents() override { co_return; }
    QCoro::Task<void> screenPass() override { co_return; }
};

} // namespace vantle
