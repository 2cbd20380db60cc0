#pragma once

#include "platform/opened_file.h"
#include "protocol/wire_agent_state.h"
#include "state/classifier/agent_screen_state.h"

#include <QDateTime>
#include <QHash>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace vantle {

// What the core remembers of one session between the state engine's passes and
// the phone's commands. An unset field is an absent entry.
struct SessionEngineState {
    struct InterruptCheck {
        QDateTime mtime;
        bool interrupted = false;
        bool operator==(const InterruptCheck&) const = default;
    };
    struct JustAnswered {
        QDateTime at;
        QString sig;
        bool operator==(const JustAnswered&) const = default;
    };
    struct TranscriptURL {
        std::optional<QString> url;
        QDateTime at;
        bool operator==(const TranscriptURL&) const = default;
    };
    // How far one rollout file has been read; another file starts again at 0.
    struct CodexTurn {
        quint64 offset = 0;
        bool active = false;
        QString path;
        FileIdentity identity;
        bool operator==(const CodexTurn&) const = default;
    };
    // The transcript file a preview was made from, as it was then.
    struct PreviewSource {
        QString path;
        FileIdentity identity;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        bool operator==(const PreviewSource&) const = default;
    };
    struct Preview {
        PreviewSource source;
        std::optional<QString> text;
    };
    struct GoodScreen {
        AgentScreenState state;
        QDateTime at;
    };
    struct CmuxPrompt {
        std::optional<QString> question;
        QList<AgentScreenState::Option> options;
    };
    // A hook state that ended a turn (a Stop, an error): when the agent
    // stamped it and when it was applied.
    struct HookSettle {
        QDateTime eventAt;
        QDateTime appliedAt;
        bool operator==(const HookSettle&) const = default;
    };

    std::optional<QString> lastAgentStateKey;
    std::optional<QDateTime> hookOverrideExpiry;
    // Its terminal's output goes to the phones.
    bool liveTerminal = false;
    std::optional<PushPromptPayload> lastPushPrompt;
    bool activeTurn = false;
    std::optional<InterruptCheck> interruptCheck;
    std::optional<int> idleReadStreak;
    std::optional<QDateTime> lastRunningAt;
    std::optional<int> lastScreenSig;
    std::optional<QDateTime> lastScreenChangeAt;
    std::optional<GoodScreen> lastGoodScreen;
    std::optional<CmuxPrompt> cmuxPromptCache;
    std::optional<int> cmuxPromptDropStreak;
    std::optional<JustAnswered> justAnswered;
    std::optional<TranscriptURL> transcriptURL;
    std::optional<CodexTurn> codexTurn;
    // The last preview and the file it was made from, so an unchanged
    // transcript is not parsed again.
    std::optional<Preview> lastPreview;
    std::optional<QDateTime> promptRaisedMtime;
    std::optional<bool> strongPromptSeen;
    std::optional<int> promptGoneStreak;
    std::optional<HookSettle> hookSettle;
    // Counts the hook events that moved the session's state: a screen read
    // begun before the latest of them shows the agent as it was before it.
    quint64 hookStates = 0;

    // What a session that has exited keeps: the dedupe key and the strong-prompt
    // bookkeeping; everything else goes.
    void forgetExceptKeyAndPromptWatch() {
        SessionEngineState kept;
        kept.lastAgentStateKey = std::move(lastAgentStateKey);
        kept.strongPromptSeen = strongPromptSeen;
        kept.promptGoneStreak = promptGoneStreak;
        *this = std::move(kept);
    }
};

// Every session's record in one place, so removing a session forgets all of it.
class SessionEngineStates {
public:
    // The session's record, made on first write.
    SessionEngineState& edit(const QUuid& id) { return states_[id]; }
    // Null when the session has no record; reading never makes one.
    const SessionEngineState* find(const QUuid& id) const {
        const auto found = states_.constFind(id);
        return found == states_.cend() ? nullptr : &*found;
    }
    bool contains(const QUuid& id) const { return states_.contains(id); }
    qsizetype size() const { return states_.size(); }
    void erase(const QUuid& id) { states_.remove(id); }
    // Edits the records that exist, without making one.
    template <typename Edit> void editExisting(const QUuid& id, Edit&& change) {
        if (const auto found = states_.find(id); found != states_.end())
            change(*found);
    }
    template <typename Edit> void editAll(Edit&& change) {
        for (auto& state : states_)
            change(state);
    }
    // Calls `change(id, state)` for every record.
    template <typename Edit> void editEach(Edit&& change) {
        for (auto it = states_.begin(); it != states_.end(); ++it)
            change(it.key(), it.value());
    }

private:
    QHash<QUuid, SessionEngineState> states_;
};

} // namespace vantle
