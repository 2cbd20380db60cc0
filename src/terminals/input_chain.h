#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>
#include <QUuid>

#include <functional>
#include <memory>

namespace vantle {

// The per-session queue of everything typed into a session: each input
// starts only after the one queued before it for the same session has
// finished, whatever its outcome; sessions do not wait for each other. An
// input runs to its end even when its caller stops waiting. Main thread.
class InputChain {
public:
    using Input = std::function<QCoro::Task<bool>()>;

    // Queues `input` behind the session's latest input and gives its result.
    QCoro::Task<bool> enqueue(QUuid sessionID, Input input);

    bool contains(const QUuid& sessionID) const { return queues_.contains(sessionID); }
    // Closes the queues of sessions not in `keep`: their inputs not yet
    // started end false; the next input for such a session waits for nothing.
    void prune(const QSet<QUuid>& keep);

private:
    struct Link;
    struct Queue {
        std::shared_ptr<Link> tail;
        std::shared_ptr<bool> open;
    };
    static QCoro::Task<void> run(std::shared_ptr<Link> previous, std::shared_ptr<Link> link,
                                 std::shared_ptr<bool> open, Input input);

    QHash<QUuid, Queue> queues_;
};

} // namespace vantle
