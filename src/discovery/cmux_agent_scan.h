#pragma once

#include <QString>

#include <optional>

namespace vantle {

// Which agent runs in a cmux surface, as the cmux agent scan finds it.
class CmuxAgentScan {
public:
    struct Agent {
        QString kindName;
        qint32 pid = 0;
        QString workingDirectory;
        bool operator==(const Agent&) const = default;
    };

    virtual ~CmuxAgentScan() = default;
    // The agent found in the surface; absent when none carries it.
    virtual std::optional<Agent> agent(const QString& surfaceID) = 0;
};

// No scan: no surface has an agent.
class NullCmuxAgentScan final : public CmuxAgentScan {
public:
    std::optional<Agent> agent(const QString&) override { return std::nullopt; }
};

} // namespace vantle
