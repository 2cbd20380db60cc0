#include "transcripts/local_transcript_readers.h"

#include "runtime/pool_hop.h"
#include "transcripts/slash_command_catalogue.h"
#include "transcripts/transcript_search.h"

#include <QThreadPool>

#include <vector>

namespace vantle {

namespace {

// Bounded, so a search over many sessions does not take the machine; never
// destroyed. A read under way is counted, so a stop waits for it.
QThreadPool& searchPool() {
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(4);
        return made;
    }();
    return *pool;
}

} // namespace

QCoro::Task<std::optional<WireSearchResults>>
LocalTranscriptReaders::search(WireSearchRequest request) {
    WireSearchResults results{request.query, {}};
    const std::optional<QString> query = TranscriptSearch::searchedQuery(request.query);
    if (!query)
        co_return results;
    const std::shared_ptr<ChatHost> host = host_;
    const std::shared_ptr<const OtherTranscripts> others = others_;
    // Every location is looked up at once: each is a trip to the pool.
    QList<ChatHost::SessionPtr> listed;
    std::vector<QCoro::Task<std::optional<QString>>> resolving;
    for (const ChatHost::SessionPtr& session : host->sessions()) {
        if (session->state() == SessionState::exited || session->isNativeAdapter())
            continue;
        listed.append(session);
        resolving.push_back(host->transcriptPath(session, host->agentKindName(*session)));
    }
    QList<TranscriptSearch::Target> targets;
    for (qsizetype i = 0; i < listed.size(); ++i) {
        const std::optional<QString> path = co_await std::move(resolving[size_t(i)]);
        if (!path)
            continue;
        const ChatHost::SessionPtr& session = listed[i];
        targets.append({session->id(), session->stableKey(), session->displayTitle(),
                        host->agentKindName(*session), session->workingDirectory(), *path});
    }
    // Read side by side, a few at a time, on a pool of their own.
    std::vector<QCoro::Task<QList<WireSearchMatch>>> reading;
    for (const TranscriptSearch::Target& target : TranscriptSearch::distinctTranscripts(targets))
        reading.push_back(onPool(searchPool(), [target, text = *query, others] {
            return TranscriptSearch::searchOne(target, text, *others);
        }));
    QList<QList<WireSearchMatch>> found;
    for (QCoro::Task<QList<WireSearchMatch>>& one : reading)
        found.append(co_await std::move(one));
    results.matches = TranscriptSearch::joined(found);
    co_return results;
}

QCoro::Task<std::optional<WireSlashCommandsList>>
LocalTranscriptReaders::slashCommands(WireSlashCommandsRequest request) {
    for (const ChatHost::SessionPtr& session : host_->sessions()) {
        if (session->id() != request.sessionID)
            continue;
        co_return WireSlashCommandsList{
            request.sessionID, SlashCommandCatalogue::slashCommands(session->workingDirectory(),
                                                                    host_->agentKindName(*session),
                                                                    session->isNativeAdapter())};
    }
    co_return std::nullopt;
}

} // namespace vantle
