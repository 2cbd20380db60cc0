#pragma once

#include "state/passes/screen_pass_host.h"
#include "state/transcript_probes/transcript_files.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace vantle {

// A session's title and chat preview, read from its transcript in the
// background for the screen pass. The parses run on a pool of their own, so
// they never hold up the pass's short lookups; the results are set on the
// session on the main thread. Main thread.
class TitlePreviewLookups {
public:
    // `host` must outlive the lookups; once they are destroyed (or the host
    // is no longer available) a lookup under way sets nothing.
    TitlePreviewLookups(ScreenPassHost& host, std::shared_ptr<const TranscriptFiles> files);

    // Whether a lookup of the session's preview or title is under way.
    bool previewing(const QUuid& id) const { return previewing_.contains(id); }
    bool titling(const QUuid& id) const { return titling_.contains(id); }
    // Lookups still running.
    int running() const { return int(previewing_.size() + titling_.size()); }

    // The session's preview from `transcript`: a line of the agent's last answer.
    QCoro::Task<void> lookUpPreview(std::weak_ptr<AgentSession> session, QString kindName,
                                    std::optional<QString> transcript, QString cwd);
    // The session's title: the agent's own title of the chat where its
    // transcript keeps one, else made from the first thing the user wrote.
    QCoro::Task<void> lookUpTitle(std::weak_ptr<AgentSession> session, QString kindName);

private:
    ScreenPassHost& host_;
    std::shared_ptr<const TranscriptFiles> files_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    QSet<QUuid> previewing_;
    QSet<QUuid> titling_;
};

} // namespace vantle
