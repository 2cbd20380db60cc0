#pragma once

#include "app/pairing_control.h"

#include <functional>

namespace vantle {

class AgentCore;

// Over the core's pending requests and its answer step.
class CorePairingControl : public PairingControl {
public:
    // `revokeAll`: how revoking is done (so those who show the code hear of
    // it); the core's reset when empty.
    explicit CorePairingControl(AgentCore& core, std::function<void()> revokeAll = {});

    Status status() const override;
    PairingAnswer answer(const QString& tag, PairingVerdict verdict) override;
    void revoke() override;

private:
    AgentCore& core_;
    std::function<void()> revokeAll_;
};

} // namespace vantle
