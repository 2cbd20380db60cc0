#pragma once

#include "discovery/agent_kind.h"
#include "protocol/wire_chat.h"
#include "runtime/clock.h"
#include "state/session_engine_state.h"
#include "state/transcript_probes/transcript_files.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace vantle::TranscriptProbes {

// A cached transcript lookup younger than this is reused.
inline constexpr Duration kLocationReuse{3000};
// A preview keeps this many user-perceived characters, then an ellipsis.
inline constexpr qsizetype kPreviewLimit = 140;
// At most this much of a rollout is read back from its end to find the last
// turn marker in one go.
inline constexpr qint64 kCodexReadWindow = 1024 * 1024;

// The session's transcript: the file a shared-session record names when it is
// there (never for OpenCode), else what the kind's own locator finds. Blocks.
std::optional<QString> locate(const TranscriptFiles& files, const TranscriptLookup& lookup);

// The content modification time of a file; none when it cannot be read. Blocks.
std::optional<QDateTime> modificationDate(const std::optional<QString>& path);

// The stored lookup when it is younger than the reuse time; otherwise none, and
// the caller looks again and stores the answer.
std::optional<SessionEngineState::TranscriptURL>
reusableLocation(const std::optional<SessionEngineState::TranscriptURL>& stored,
                 const QDateTime& now);

// What the Codex turn tracker learned from one visit of a rollout.
struct CodexTurnVisit {
    bool active = false;
    // The new read position to keep; none when nothing complete was read.
    std::optional<SessionEngineState::CodexTurn> store;
};

// Reads the complete lines appended to the rollout since the saved position
// and tells whether a turn is running: the last "task_started" or
// "task_complete" marker (in double quotes) decides, no marker keeps the
// previous answer. A different path or file, or a file shorter than the saved
// position, is read from its start with no turn running. Blocks.
CodexTurnVisit visitCodexRollout(const QString& path,
                                 const std::optional<SessionEngineState::CodexTurn>& saved);

// The one-line preview of the last assistant message: its first non-empty text
// block, control characters and runs of white space made single spaces,
// trimmed, cut to 140 characters with "…".
std::optional<QString> previewOf(const QList<WireChatMessage>& messages);

// Whether the reader's transcripts are Claude Code's, which the Claude calls of
// TranscriptFiles read: the chat's own title (claudeTitle) and an interrupt
// told by the last record (endsWithInterrupt).
bool readsClaudeRecords(TranscriptReader reader);

// The first message from the user, and the first text block of a message.
const WireChatMessage* firstUserMessage(const QList<WireChatMessage>& messages);
const WireChatBlock* firstTextBlock(const QList<WireChatBlock>& blocks);

} // namespace vantle::TranscriptProbes
