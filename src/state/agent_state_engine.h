#pragma once

#include "state/capture/screen_capture.h"
#include "state/engine_context.h"
#include "state/hooks/hook_event_pass.h"
#include "state/passes/engine_screen_pass_host.h"
#include "state/passes/screen_pass.h"
#include "state/state_engine.h"

#include <memory>

namespace vantle {

// The state engine of the running core. Make it with std::make_shared: a pass
// keeps the engine alive until it ends, and stops touching the core's parts
// once their owner is gone.
class AgentStateEngine final : public StateEngine,
                               public std::enable_shared_from_this<AgentStateEngine> {
public:
    explicit AgentStateEngine(StateEngineParts parts)
        : context_(std::move(parts)), capture_(context_), hookPass_(context_, capture_),
          screenHost_(context_, capture_), screenPass_(screenHost_, context_.transcriptFiles()) {}

    QCoro::Task<void> processHookEvents() override;
    QCoro::Task<void> screenPass() override;
    bool eventsPending() const override { return hookPass_.eventsPending(); }
    void noteEventArrival() override { hookPass_.noteArrival(); }
    quint64 eventsMark() const override { return hookPass_.mark(); }
    bool eventsReadSince(quint64 mark) const override { return hookPass_.readSince(mark); }

    ScreenCapture& capture() { return capture_; }
    HookEventPass& hookPass() { return hookPass_; }
    const EngineContext& context() const { return context_; }

private:
    EngineContext context_;
    ScreenCapture capture_;
    HookEventPass hookPass_;
    EngineScreenPassHost screenHost_;
    // Kept from pass to pass: it holds the lookups still running in the background.
    ScreenPass screenPass_;
};

} // namespace vantle
