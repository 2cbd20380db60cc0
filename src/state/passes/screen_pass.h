#pragma once

#include "runtime/clock.h"
#include "state/passes/screen_pass_host.h"
#include "state/passes/screen_verdict.h"
#include "state/passes/title_preview_lookups.h"
#include "state/transcript_probes/transcript_files.h"

#include <QCoro/QCoroTask>
#include <QTimeZone>
#include <QUuid>

#include <memory>

namespace vantle {

// The pass that runs twice a second while a phone is connected: it prunes the
// engine records of sessions that are gone, idles silent native-adapter
// sessions, notes transcript activity, refreshes models and previews, reads
// every agent's screen and hands it to the verdict, which sends "agent_state"
// when the state changed. File and database work runs on the thread pool; the
// decisions and the sending stay on the main thread.
class ScreenPass {
public:
    using SessionPtr = ScreenPassHost::SessionPtr;

    // A native-adapter session silent for longer than this goes idle.
    static constexpr Duration kNativeSilence{12000};
    // A transcript written this recently means the agent is working.
    static constexpr Duration kTranscriptActivity{4000};
    // Model and preview are looked up again after this long.
    static constexpr Duration kModelRetry{5000};

    // `host` must outlive the pass; without a clock the program's current one is used.
    ScreenPass(ScreenPassHost& host, std::shared_ptr<const TranscriptFiles> files,
               Clock* clock = nullptr);

    QCoro::Task<void> run();

    // Lookups of previews and titles still running in the background.
    int backgroundLookups() const { return lookups_.running(); }

private:
    struct Activity;

    Clock& clock() const { return clock_ ? *clock_ : Clock::current(); }
    void prune();
    QCoro::Task<void> visit(SessionPtr session);
    QCoro::Task<void> idleNative(SessionPtr session);
    QCoro::Task<std::optional<QString>> noteTranscript(SessionPtr session, QString kindName,
                                                       TranscriptLookup lookup);
    // The hook events applied to the session so far (SessionEngineState::hookStates).
    quint64 hookStatesOf(const QUuid& id);
    // `hookStates`: hookStatesOf the session when its screen read began.
    QCoro::Task<void> verdict(SessionPtr session, QString kindName,
                              std::optional<QString> transcript, std::optional<QStringList> lines,
                              quint64 hookStates);
    QCoro::Task<VerdictFacts> gatherFacts(SessionPtr session, QString kindName,
                                          std::optional<QString> transcript, bool underOverride);
    QCoro::Task<void> refreshFromActivity(SessionPtr session, std::optional<QString> transcript);

    ScreenPassHost& host_;
    std::shared_ptr<const TranscriptFiles> files_;
    Clock* clock_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    TitlePreviewLookups lookups_;
    // Looked up once a pass: each lookup stats the time zone files.
    QTimeZone zone_;
};

} // namespace vantle
