#pragma once

#include "state/capture/screen_capture.h"
#include "state/engine_context.h"
#include "state/hooks/hook_event_pass.h"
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
        : context_(std::move(parts)), capture_(context_), hookPass_(context_, capture_) {}

    QCoro::Task<void> processHookEvents() override;
    // The screen-and-transcript pass comes with the screen verdict.
    QCoro::Task<void> screenPass() override { co_return; }

    ScreenCapture& capture() { return capture_; }
    HookEventPass& hookPass() { return hookPass_; }
    const EngineContext& context() const { return context_; }

private:
    EngineContext context_;
    ScreenCapture capture_;
    HookEventPass hookPass_;
};

} // namespace vantle
