#include "transcripts/local_transcript_readers.h"

#include "transcripts/slash_command_catalogue.h"
#include "transcripts/transcript_search.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace vantle {

QCoro::Task<std::optional<WireSearchResults>>
LocalTranscriptReaders::search(WireSearchRequest request) {
    WireSearchResults results{request.query, {}};
    const std::optional<QString> query = TranscriptSearch::searchedQuery(request.query);
    if (!query)
        co_return results;
    const std::shared_ptr<ChatHost> host = host_;
    const std::shared_ptr<const OtherTranscripts> others = others_;
    QList<TranscriptSearch::Target> targets;
    for (const ChatHost::SessionPtr& session : host->sessions()) {
        if (session->state() == SessionState::exited || session->isNativeAdapter())
            continue;
        const QString kind = host->agentKindName(*session);
        auto resolving = host->transcriptPath(session, kind);
        const std::optional<QString> path = co_await resolving;
        if (!path)
            continue;
        targets.append({session->id(), session->stableKey(), session->displayTitle(), kind,
                        session->workingDirectory(), *path});
    }
    auto searching = QtConcurrent::run([targets, text = *query, others] {
        return TranscriptSearch::search(targets, text, *others);
    });
    results.matches = co_await searching;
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
