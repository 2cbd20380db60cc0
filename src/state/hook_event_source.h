#pragma once

#include "protocol/wire_agent_state.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace vantle {

// One hook event of an agent, as the state engine applies it.
struct HookEvent {
    struct Option {
        QString label;
        QString action;
        bool operator==(const Option&) const = default;
    };
    QString eventID;
    QString claudeSessionID;
    QString cwd;
    QString tty;
    QString eventType;
    std::optional<QString> question;
    QList<Option> options;
    std::optional<QString> toolName;
    std::optional<WireErrorDetails> errorDetails;
    QDateTime ts;
    bool operator==(const HookEvent&) const = default;
};

// Where hook events come from. The state engine owns the question; the
// services answer it from the events folder.
class HookEventSource {
public:
    virtual ~HookEventSource() = default;
    // The events that arrived since the previous call, each exactly once.
    virtual QList<HookEvent> poll() = 0;
    // The same, for the main thread: a source that reads files does so elsewhere.
    virtual QCoro::Task<QList<HookEvent>> pollAsync() { co_return poll(); }
    // Calls `onArrival` on the main thread when new events may wait for the
    // next poll; a source that cannot tell never calls it.
    virtual void setOnArrival(std::function<void()> onArrival) { (void)onArrival; }
};

// No source: no event ever arrives.
class NullHookEventSource final : public HookEventSource {
public:
    QList<HookEvent> poll() override { return {}; }
};

} // namespace vantle
