#pragma once

#include "discovery/agent_session.h"
#include "discovery/vantle_sync.h"
#include "runtime/clock.h"
#include "protocol/wire_agent_state.h"
#include "state/classifier/agent_screen_state.h"
#include "state/session_engine_state.h"

#include <QDateTime>
#include <QStringList>
#include <QTimeZone>

#include <optional>

namespace vantle {

// What the verdict knows of a session's files, read before it decides.
struct VerdictFacts {
    // The transcript's modification time, freshly located.
    std::optional<QDateTime> transcriptModified;
    // The same through the short-lived location cache (Codex under ptw, cmux).
    std::optional<QDateTime> cachedTranscriptModified;
    // A Codex turn is running according to its rollout.
    bool codexTurnActive = false;
    // The shared-session record of the agent in the session's folder.
    std::optional<VantleSyncRecord> record;
};

struct VerdictInput {
    QString kindName;
    // None when no screen could be read.
    std::optional<QStringList> lines;
    VerdictFacts facts;
    QDateTime now;
    QTimeZone zone = QTimeZone::systemTimeZone();
};

// How the verdict left a session for this pass.
struct VerdictOutcome {
    enum class Kind {
        skipped,    // a Claude Code hook prompt still stands
        handedOver, // no screen: output and transcript activity decide
        unchanged,  // the same state as last sent
        send,       // applied to the session; `message` goes to the phones
    };
    Kind kind = Kind::skipped;
    WireAgentState message;
    // The session's generic name is due for a title from its transcript.
    bool titleSearch = false;
};

// Turns one screen reading (or none) into the session's phone-visible state.
// Main thread; touches only the session and its engine record, and never waits.
namespace ScreenVerdict {

inline constexpr Duration kGoodScreenReuse{2500};
inline constexpr int kStrongPromptGoneReads = 2;
inline constexpr Duration kTitleRetry{60000};
inline constexpr Duration kCodexRolloutFresh{300000};
inline constexpr Duration kScreenChangeFresh{2500};
inline constexpr int kIdleReadsEndingTurn = 3;

VerdictOutcome decide(AgentSession& session, SessionEngineState& state, const VerdictInput& input);

// The dedupe key of a decided state: every field encoded so that two different
// states never share a key, and never one of the "hook:", "transcript:" or
// "answered:" keys.
QString stateKey(const QString& state, const std::optional<QString>& question,
                 const QList<AgentScreenState::Option>& options,
                 const std::optional<QString>& status, const std::optional<QString>& mode,
                 const std::optional<QString>& model);

} // namespace ScreenVerdict

} // namespace vantle
