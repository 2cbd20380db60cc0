#include "state/passes/title_preview_lookups.h"

#include "discovery/agent_kind.h"
#include "platform/opened_file.h"
#include "runtime/pool_hop.h"
#include "state/transcript_probes/transcript_probes.h"

#include <QThreadPool>

namespace vantle {

namespace {

// Previews and titles parse whole transcripts; on a pool of their own they
// never hold up the pass's short lookups. Never destroyed; a parse under way
// is counted, so a stop waits for it while its pass is still there.
QThreadPool& slowLookups() {
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(2);
        return made;
    }();
    return *pool;
}

} // namespace

TitlePreviewLookups::TitlePreviewLookups(ScreenPassHost& host,
                                         std::shared_ptr<const TranscriptFiles> files)
    : host_(host), files_(std::move(files)) {}

QCoro::Task<void> TitlePreviewLookups::lookUpPreview(std::weak_ptr<AgentSession> session,
                                                     QString kindName,
                                                     std::optional<QString> transcript,
                                                     QString cwd) {
    std::weak_ptr<int> alive = alive_;
    const auto strong = session.lock();
    if (!strong || !transcript)
        co_return;
    const QUuid id = strong->id();
    previewing_.insert(id);
    using Preview = SessionEngineState::Preview;
    std::optional<Preview> last;
    if (const SessionEngineState* record = host_.engineStates().find(id))
        last = record->lastPreview;
    // A database writes through its log, so the file's own stamp does not
    // tell a change; such a preview is always read again.
    const bool stamped = !chatInDatabase(agentKindFromRaw(kindName));
    auto working =
        onPool(slowLookups(), [files = files_, path = *transcript, kindName, cwd, last, stamped] {
            Preview preview;
            // Stamped before the parse: a change during it shows as a new
            // stamp next time, never as a stale preview.
            if (const auto file = stamped ? OpenedFile::open(path) : std::nullopt)
                preview.source = {path, file->identity(), file->size(), file->modifiedNs()};
            if (!preview.source.path.isEmpty() && last && last->source == preview.source)
                return *last; // an unchanged transcript is not parsed again
            preview.text = TranscriptProbes::previewOf(files->chatMessages(path, kindName, cwd));
            return preview;
        });
    const Preview preview = co_await working;
    if (alive.expired() || !host_.available())
        co_return;
    previewing_.remove(id);
    const auto target = session.lock();
    if (!target)
        co_return;
    if (!preview.source.path.isEmpty())
        host_.engineStates().edit(id).lastPreview = preview;
    if (preview.text)
        target->setResolvedPreview(preview.text);
}

QCoro::Task<void> TitlePreviewLookups::lookUpTitle(std::weak_ptr<AgentSession> session,
                                                   QString kindName) {
    std::weak_ptr<int> alive = alive_;
    const auto strong = session.lock();
    if (!strong)
        co_return;
    const QUuid id = strong->id();
    titling_.insert(id);
    auto gathering = host_.transcriptLookup(strong, kindName);
    const TranscriptLookup lookup = co_await gathering;
    if (alive.expired() || !host_.available())
        co_return;
    // Claude Code's transcript keeps a title of its own; a cmux surface is
    // read as the agent it is taken for.
    const AgentKindRow* row = agentRowTakenFor(agentKindFromRaw(kindName));
    const bool ownTitle =
        TranscriptProbes::readsClaudeRecords(row ? row->transcript : TranscriptReader::none);
    auto working = onPool(
        slowLookups(), [files = files_, kindName, ownTitle, lookup]() -> std::optional<QString> {
            const auto path = TranscriptProbes::locate(*files, lookup);
            if (!path)
                return std::nullopt;
            std::optional<QString> source;
            if (ownTitle) {
                source = files->claudeTitle(*path);
                if (!source || source->isEmpty())
                    source = files->claudeFirstUserText(*path);
            } else {
                const auto messages = files->chatMessages(*path, kindName, lookup.cwd);
                if (const auto* message = TranscriptProbes::firstUserMessage(messages))
                    if (const auto* block = TranscriptProbes::firstTextBlock(message->blocks))
                        source = block->text;
            }
            if (!source)
                return std::nullopt;
            return files->titleFromText(*source);
        });
    const std::optional<QString> title = co_await working;
    if (alive.expired() || !host_.available())
        co_return;
    titling_.remove(id);
    if (const auto target = session.lock(); target && title)
        target->setResolvedTitle(title);
}

} // namespace vantle
