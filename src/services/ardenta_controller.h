#pragma once

#include "protocol/wire_ardenta_state.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace vantle {

// Keeps the machine awake for the agents.
class ArdentaController {
public:
    enum class Mode { off, indefinite, timed };

    virtual ~ArdentaController() = default;

    // The current state, as the phone is told it.
    virtual QCoro::Task<WireArdentaState> snapshot() = 0;
    // Re-arms the mode stored by the previous run.
    virtual QCoro::Task<void> restoreFromDefaults() = 0;
    virtual QCoro::Task<void> enable(Mode mode, std::optional<double> durationSeconds,
                                     bool keepDisplayAwake) = 0;
    virtual QCoro::Task<void> disable() = 0;
    // Lets the machine sleep again; the stored mode stays for the next start.
    virtual QCoro::Task<void> releaseAssertions() = 0;

    // Why the last try to keep the machine awake was refused; empty once one
    // succeeded.
    virtual QString refusal() const { return {}; }

    // Called after every enable and disable, possibly off the main thread.
    std::function<void()> onChange;
};

// Never keeps anything awake: the mode is always off.
class NullArdentaController final : public ArdentaController {
public:
    QCoro::Task<WireArdentaState> snapshot() override {
        WireArdentaState state;
        state.mode = QStringLiteral("off");
        co_return state;
    }
    QCoro::Task<void> restoreFromDefaults() override { co_return; }
    QCoro::Task<void> enable(Mode, std::optional<double>, bool) override { co_return; }
    QCoro::Task<void> disable() override { co_return; }
    QCoro::Task<void> releaseAssertions() override { co_return; }
};

} // namespace vantle
