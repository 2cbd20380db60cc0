// The screen-and-transcript pass and its verdict, driven by scripted screens,
// real transcript files in a temporary HOME and the manual clock.
#include "discovery/agent_kind_names.h"
#include "state/passes/screen_pass.h"
#include "state/prompt_signature.h"
#include "state/transcript_probes/prompt_timing.h"
#include "state/transcript_probes/transcript_lookups.h"
#include "support/coro_test.h"
#include "support/temp_home.h"
#include "transcripts/engine_transcript_files.h"
#include "transcripts/local_other_transcripts.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

// Readable failures for texts.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace vantle {

inline void PrintTo(const WirePromptOption& option, std::ostream* out) {
    *out << option.label.toStdString() << "->" << option.action.toStdString();
}

namespace {

using test::runTask;
using test::waitUntil;
using SessionPtr = ScreenPassHost::SessionPtr;

const QString kWorking = QStringLiteral("Working\u2026");

// The core as the pass sees it: a session list, scripted screens and a record
// of what was sent.
class FakeHost final : public ScreenPassHost {
public:
    QList<SessionPtr> list;
    SessionEngineStates states;
    QHash<QUuid, QStringList> reader;   // host screens (tmux, cmux, terminal apps)
    QHash<QUuid, QStringList> headless; // ptw screens
    QHash<QUuid, QDateTime> ptyOutput;  // present: the session has a PTY session
    QHash<QUuid, QDateTime> nativeEvents;
    QList<WireAgentState> sent;
    QSet<QUuid> ensured;
    QSet<QUuid> extrasKept;
    int screenReads = 0;
    bool up = true; // false: the core behind the host is gone
    std::function<void()> onScreenRead;

    bool available() const override { return up; }
    QList<SessionPtr> sessions() const override { return list; }
    QString agentKindName(const AgentSession& session) const override {
        return vantle::agentKindName(session);
    }
    SessionEngineStates& engineStates() override { return states; }
    void pruneSessionExtras(const QSet<QUuid>& live) override { extrasKept = live; }
    void pruneScreenReader(const QSet<qint32>&) override {}
    QCoro::Task<std::optional<QStringList>> readScreen(SessionPtr session) override {
        ++screenReads;
        if (onScreenRead)
            onScreenRead();
        const auto found = reader.constFind(session->id());
        co_return found == reader.cend() ? std::nullopt : std::optional(*found);
    }
    QCoro::Task<std::optional<QStringList>> readScreenLines(SessionPtr session) override {
        const auto found = headless.constFind(session->id());
        if (found == headless.cend() || found->isEmpty())
            co_return std::nullopt;
        co_return *found;
    }
    QCoro::Task<void> ensurePTYSession(SessionPtr session) override {
        ensured.insert(session->id());
        co_return;
    }
    QCoro::Task<std::optional<QDateTime>> ptyLastOutputAt(QUuid id) override {
        const auto found = ptyOutput.constFind(id);
        co_return found == ptyOutput.cend() ? std::nullopt : std::optional(*found);
    }
    QCoro::Task<std::optional<QDateTime>> nativeLastEventAt(QUuid id) override {
        const auto found = nativeEvents.constFind(id);
        co_return found == nativeEvents.cend() ? std::nullopt : std::optional(*found);
    }
    std::optional<VantleSyncRecord> vantleSyncRecord(const QString&, const QString&) override {
        return std::nullopt;
    }
    QCoro::Task<TranscriptLookup> transcriptLookup(SessionPtr session, QString kind) override {
        return vantle::transcriptLookup(std::move(session), std::move(kind), records);
    }
    VantleSync records;
    void broadcastAgentState(const WireAgentState& state) override { sent.append(state); }
};

struct Expect {
    Expect(QString state, std::optional<QString> status = std::nullopt,
           std::optional<QString> question = std::nullopt, QList<WirePromptOption> options = {})
        : state(std::move(state)), status(std::move(status)), question(std::move(question)),
          options(std::move(options)) {}
    QString state;
    std::optional<QString> status;
    std::optional<QString> question;
    QList<WirePromptOption> options;
};

// One pass of a scenario: time moves, the screen changes, something happens,
// and the phone gets one "agent_state" (or none).
struct Step {
    const char* note;
    qint64 advanceMs = 0;
    std::optional<QStringList> screen; // unchanged when absent
    std::function<void()> act;
    std::optional<Expect> expect; // none: nothing is sent
};

class ScreenPassTest : public test::TempHomeTest {
protected:
    ManualClock clock;
    ScopedClock scoped{clock};
    FakeHost host;
    std::shared_ptr<LocalEngineTranscriptFiles> files =
        std::make_shared<LocalEngineTranscriptFiles>(std::make_shared<LocalOtherTranscripts>());
    ScreenPass pass{host, files, &clock};

    SessionPtr add(ProcessKind kind, std::optional<TerminalHost> terminal,
                   QString cwd = "/work/proj", QString name = "fix the parser bug") {
        ProcessInfo info;
        info.pid = 0;
        info.name = name;
        info.cwd = cwd;
        info.kind = kind;
        info.stableKey = "agent:" + kind.rawValue() + ":" + QString::number(host.list.size());
        info.host = terminal;
        auto session = std::make_shared<AgentSession>(info, false);
        host.list.append(session);
        return session;
    }
    SessionEngineState& record(const SessionPtr& session) {
        return host.states.edit(session->id());
    }

    QList<WireAgentState> runPass() {
        host.sent.clear();
        runTask(pass.run());
        return host.sent;
    }

    void play(const SessionPtr& session, const QList<Step>& steps) {
        const bool ptw = session->host() && session->host()->kind() == TerminalHost::Case::ptw;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.note);
            clock.advance(Duration(step.advanceMs));
            if (step.screen)
                (ptw ? host.headless : host.reader)[session->id()] = *step.screen;
            if (step.act)
                step.act();
            const QList<WireAgentState> sent = runPass();
            if (!step.expect) {
                EXPECT_TRUE(sent.isEmpty()) << "sent " << sent.value(0).state.toStdString();
                continue;
            }
            ASSERT_EQ(sent.size(), 1);
            const WireAgentState& got = sent.first();
            EXPECT_EQ(got.sessionID, session->id());
            EXPECT_EQ(got.state, step.expect->state);
            EXPECT_EQ(got.status, step.expect->status);
            EXPECT_EQ(got.question, step.expect->question);
            EXPECT_EQ(got.options.value_or(QList<WirePromptOption>{}), step.expect->options);
            EXPECT_EQ(rawValue(session->state()), step.expect->state);
        }
    }

    // What the core does when the phone answers the prompt it was sent.
    void answer(const SessionPtr& session) {
        SessionEngineState& state = record(session);
        ASSERT_TRUE(state.lastPushPrompt);
        QStringList actions;
        for (const auto& option : state.lastPushPrompt->options)
            actions.append(option.action);
        state.justAnswered =
            SessionEngineState::JustAnswered{clock.now(), promptSignature(actions)};
        state.lastAgentStateKey = QStringLiteral("answered:running");
    }

    QString writeTranscript(const QString& path, const QByteArray& bytes, qint64 ageMs,
                            bool append = false) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(append ? QIODevice::Append : QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        touch(path, ageMs);
        return path;
    }
    void touch(const QString& path, qint64 ageMs) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        EXPECT_TRUE(
            file.setFileTime(clock.now().addMSecs(-ageMs), QFileDevice::FileModificationTime));
    }
    QString claudeTranscript(const QString& cwd) {
        QString folder = cwd;
        folder.replace('/', '-').replace('.', '-');
        return home.file(".claude/projects/" + folder +
                         "/0b9c8a6e-1f2d-4c3b-9a8e-7d6c5b4a3f21.jsonl");
    }
};

const QStringList kThinking{"> refactor the parser",
                            "\u273b Thinking\u2026 (5s \u00b7 esc to interrupt)"};
const QStringList kPromptLine{"> "};
const QStringList kMenu{"Deploy to production?", "\u276f 1. Yes", "  2. No", "Esc to cancel"};
const QStringList kBar{"Edit file src/main.rs?", "", "  Allow once   Allow always   Reject",
                       "esc to cancel"};
const QList<WirePromptOption> kMenuOptions{{"Yes", "1"}, {"No", "2"}};
const QList<WirePromptOption> kBarOptions{
    {"Allow once", "1"}, {"Allow always", "2"}, {"Reject", "3"}};

TEST_F(ScreenPassTest, RunningStatusIdleSmoothingAndDedupe) {
    const auto session =
        add(ProcessKind::claudeCode("proj"), TerminalHost::tmuxPane("%1", "pts/1"));
    play(session, {
                      {"a busy screen is running with its status",
                       0,
                       kThinking,
                       {},
                       Expect{"running", "Thinking"}},
                      {"the same screen again is not sent again", 500, {}, {}, std::nullopt},
                      {"idle one second after running is still running",
                       1000,
                       kPromptLine,
                       {},
                       Expect{"running", kWorking}},
                      {"idle exactly 1.5 s after running is idle", 500, {}, {}, Expect{"idle"}},
                      {"a changed model alone sends again",
                       500,
                       {},
                       [&] { session->setResolvedModel(QString("claude-opus-4")); },
                       Expect{"idle"}},
                  });
}

TEST_F(ScreenPassTest, AHookStopStandsAgainstTheWritesAndScreensOfItsOwnTurn) {
    const auto session =
        add(ProcessKind::claudeCode("proj"), TerminalHost::tmuxPane("%1", "pts/1"));
    const QString transcript = claudeTranscript("/work/proj");
    // The hook pass applies a Stop stamped `stampedAgoMs` before now.
    const auto stop = [&](qint64 stampedAgoMs) {
        return [&, stampedAgoMs] {
            session->setState(SessionState::idle);
            SessionEngineState& state = record(session);
            state.activeTurn = false;
            state.lastAgentStateKey = QStringLiteral("hook:completed");
            PromptTiming::settleTurn(state, clock.now().addMSecs(-stampedAgoMs), clock.now());
        };
    };
    const auto write = [&](qint64 ageMs) {
        return [&, ageMs] { writeTranscript(transcript, "{}\n", ageMs, true); };
    };
    play(session,
         {
             {"working, its transcript growing", 0, kThinking, write(0),
              Expect{"running", "Thinking"}},
             {"the Stop with its final answer written: idle, not running again", 500, kPromptLine,
              [&] {
                  write(0)();
                  stop(0)();
              },
              Expect{"idle"}},
             {"the same a little later", 500, {}, {}, std::nullopt},
             {"and once the answer is 3 s old", 2000, {}, {}, std::nullopt},
             {"new lines after the Stop are a new turn",
              500,
              {},
              write(0),
              Expect{"running", kWorking}},
         });

    host.list.clear();
    const auto late = add(ProcessKind::claudeCode("late"), TerminalHost::tmuxPane("%2", "pts/2"));
    const QString lateTranscript = claudeTranscript("/work/late");
    play(late, {
                   {"working", 0, kThinking, {}, Expect{"running", "Thinking"}},
                   {"its answer written, its screen still the old turn's",
                    1000,
                    {},
                    [&] { writeTranscript(lateTranscript, "{}\n", 0); },
                    std::nullopt},
                   {"the Stop read 8 s late; the screen not read anew yet: the hook's idle stands",
                    8000,
                    {},
                    [&] {
                        late->setState(SessionState::idle);
                        SessionEngineState& state = record(late);
                        state.lastAgentStateKey = QStringLiteral("hook:completed");
                        PromptTiming::settleTurn(state, clock.now().addMSecs(-8000), clock.now());
                    },
                    std::nullopt},
                   {"then the prompt", 500, kPromptLine, {}, Expect{"idle"}},
                   {"and no running after", 1000, {}, {}, std::nullopt},
               });
}

TEST_F(ScreenPassTest, PromptRaisedAnsweredAndTheJustAnsweredRule) {
    const auto session =
        add(ProcessKind::claudeCode("proj"), TerminalHost::tmuxPane("%1", "pts/1"));
    play(session,
         {
             {"a numbered menu asks with its question and options",
              0,
              kMenu,
              {},
              Expect{"waitingForInput", std::nullopt, "Deploy to production?", kMenuOptions}},
             {"answered: the menu still drawn reads as running",
              1000,
              {},
              [&] { answer(session); },
              Expect{"running", kWorking, "Deploy to production?", kMenuOptions}},
             {"the agent works", 1000, kThinking, {}, Expect{"running", "Thinking"}},
             {"the same menu later is a new prompt",
              3000,
              kMenu,
              {},
              Expect{"waitingForInput", std::nullopt, "Deploy to production?", kMenuOptions}},
             {"an answer older than 2.5 s does not hold it back",
              0,
              {},
              [&] {
                  answer(session);
                  record(session).justAnswered->at = clock.now().addMSecs(-2500);
              },
              Expect{"waitingForInput", std::nullopt, "Deploy to production?", kMenuOptions}},
         });
    EXPECT_TRUE(record(session).lastPushPrompt);
    EXPECT_EQ(record(session).lastPushPrompt->title, session->displayTitle());
}

TEST_F(ScreenPassTest, WeakClaudePromptIsIdleButOtherAgentsAsk) {
    const auto claude = add(ProcessKind::claudeCode("proj"), TerminalHost::tmuxPane("%1", "pts/1"));
    play(
        claude,
        {{"a Claude permission bar without the strong sign is idle", 0, kBar, {}, Expect{"idle"}}});
    EXPECT_FALSE(record(claude).lastPushPrompt);
}

TEST_F(ScreenPassTest, OpenCodePermissionBarAnsweredByEachOption) {
    const auto session = add(ProcessKind::openCode("proj"), TerminalHost::tmuxPane("%2", "pts/2"));
    QList<Step> steps{
        {"the bar's options go out by position",
         0,
         kBar,
         {},
         Expect{"waitingForInput", std::nullopt, "Edit file src/main.rs?", kBarOptions}}};
    for (int option = 1; option <= 3; ++option) {
        steps.append({"answered with one option: the bar still drawn is the old prompt",
                      500,
                      {},
                      [&] { answer(session); },
                      Expect{"running", kWorking, "Edit file src/main.rs?", kBarOptions}});
        steps.append(
            {"the bar comes back later",
             3000,
             {},
             {},
             Expect{"waitingForInput", std::nullopt, "Edit file src/main.rs?", kBarOptions}});
    }
    play(session, steps);
    ASSERT_TRUE(record(session).lastPushPrompt);
    EXPECT_EQ(record(session).lastPushPrompt->agentKind, "openCode");
    EXPECT_EQ(record(session).lastPushPrompt->options, kBarOptions);
}

TEST_F(ScreenPassTest, UsageLimitPauseWithRetryTimeAndRecovery) {
    const auto session =
        add(ProcessKind::claudeCode("proj"), TerminalHost::tmuxPane("%1", "pts/1"));
    const QStringList limit{"Refactoring done.", "\u26a0 Usage limit reached \u2219 resets 3pm",
                            "> "};
    play(session, {{"working", 0, kThinking, {}, Expect{"running", "Thinking"}}});
    clock.advance(Duration(2000));
    host.reader[session->id()] = limit;
    const auto sent = runPass();
    ASSERT_EQ(sent.size(), 1);
    const WireAgentState& paused = sent.first();
    EXPECT_EQ(paused.state, "paused");
    EXPECT_EQ(paused.question, "usage limit reached \u2219 resets 3pm");
    ASSERT_TRUE(paused.errorDetails);
    EXPECT_EQ(paused.errorDetails->reason, "usage limit reached \u2219 resets 3pm");
    EXPECT_EQ(paused.errorDetails->recoveryAction, "Resuming automatically");
    ASSERT_TRUE(paused.errorDetails->estimatedRetryTime);
    EXPECT_GT(*paused.errorDetails->estimatedRetryTime, 0);
    EXPECT_TRUE(paused.errorDetails->recoverable);
    EXPECT_EQ(paused.mode, "Default");
    EXPECT_EQ(session->state(), SessionState::paused);

    play(
        session,
        {
            {"the limit stays: nothing new", 500, {}, {}, std::nullopt},
            {"recovered: the agent works again", 500, kThinking, {}, Expect{"running", "Thinking"}},
        });

    // A paused screen ends a standing hook override of any agent.
    const auto aider = add(ProcessKind::aider("gpt", "proj"), TerminalHost::tmuxPane("%3", "pts/3"),
                           "/work/other");
    record(aider).hookOverrideExpiry = clock.now();
    host.reader[aider->id()] = limit;
    runPass();
    EXPECT_EQ(aider->state(), SessionState::paused);
    EXPECT_FALSE(record(aider).hookOverrideExpiry);
}

TEST_F(ScreenPassTest, HookPromptHeldUntilTheScreenOrTranscriptMovesOn) {
    const auto session =
        add(ProcessKind::claudeCode("proj"), TerminalHost::tmuxPane("%1", "pts/1"));
    const auto raise = [&] {
        SessionEngineState& state = record(session);
        state.hookOverrideExpiry = clock.now();
        state.promptRaisedMtime = clock.now();
        state.lastAgentStateKey = QStringLiteral("hook:permission");
        session->setState(SessionState::waitingForInput);
    };
    play(session, {
                      {"a strong prompt under the override: held", 0, kMenu, raise, std::nullopt},
                      {"one waiting read: still held", 500, kPromptLine, {}, std::nullopt},
                      {"the second waiting read releases it", 500, {}, {}, Expect{"idle"}},
                  });
    EXPECT_FALSE(record(session).hookOverrideExpiry);
    EXPECT_FALSE(record(session).strongPromptSeen);

    // Without a screen only the transcript releases it.
    const QString transcript = writeTranscript(claudeTranscript("/work/proj"), "{}\n", 60'000);
    host.reader.remove(session->id());
    play(session,
         {
             {"no screen, transcript untouched: held", 3000, {}, raise, std::nullopt},
             {"transcript written 0.76 s after the raise: released, then the transcript decides",
              0,
              {},
              [&] { touch(transcript, -760); },
              Expect{"running"}},
         });
    EXPECT_EQ(record(session).lastAgentStateKey, "transcript:running");
}

TEST_F(ScreenPassTest, CodexUnderPtwFollowsItsRollout) {
    const auto session = add(ProcessKind::codex("proj"), TerminalHost::ptw("/tmp/s.sock", "pts/3"));
    const QString started = session->startedAt().toUTC().toString(Qt::ISODateWithMs);
    const QString rollout =
        home.file(".codex/sessions/2027/01/15/rollout-2027-01-15T08-00-00-a.jsonl");
    const QByteArray meta =
        R"({"type":"session_meta","payload":{"id":"a","cwd":"/work/proj","timestamp":")" +
        started.toUtf8() + "\"}}\n";
    const auto marker = [](const char* type) {
        return QByteArray(R"({"type":"event_msg","payload":{"type":")") + type + "\"}}\n";
    };
    const QStringList busy{"\u280b Working (3s \u2022 esc to interrupt)"};
    const QStringList calm{"\u203a Ask Codex to do anything"};
    // Written 10 s ago: not fresh enough to mark the session running by itself.
    writeTranscript(rollout, meta + marker("task_started"), 10'000);
    play(session,
         {
             {"a turn in progress: running", 0, busy, {}, Expect{"running", kWorking}},
             {"a calm screen during the turn is still running", 2000, calm, {}, std::nullopt},
             {"the turn completes: idle whatever the screen shows", 2000, busy,
              [&] { writeTranscript(rollout, marker("task_complete"), 10'000, true); },
              Expect{"idle"}},
             {"still idle while the rollout is quiet",
              2000,
              {},
              [&] { touch(rollout, 301'000); },
              std::nullopt},
             {"the rollout replaced by a new file is read from its start",
              4000,
              {},
              [&] {
                  // Written beside it and moved over it, as a replacement is.
                  const QString next = rollout + ".new";
                  writeTranscript(next, meta + marker("task_started") + QByteArray(600, '\n'),
                                  10'000);
                  QFile::remove(rollout);
                  ASSERT_TRUE(QFile::rename(next, rollout));
              },
              Expect{"running", kWorking}},
         });
    ASSERT_TRUE(record(session).codexTurn);
    EXPECT_EQ(record(session).codexTurn->path, rollout);
}

TEST_F(ScreenPassTest, NoScreenFallsBackToOutputAndTranscriptActivity) {
    const auto tty = add(ProcessKind::claudeCode("proj"), TerminalHost::ttyOnly("pts/4"));
    const QString transcript = writeTranscript(claudeTranscript("/work/proj"), "{}\n", 0);
    play(tty, {
                  {"a fresh transcript: running", 0, {}, {}, Expect{"running"}},
                  {"3.5 s later still marked by the transcript", 3500, {}, {}, std::nullopt},
                  {"quiet long enough: idle", 1600, {}, {}, Expect{"idle"}},
              });
    EXPECT_TRUE(host.ensured.isEmpty());

    const auto wrapped = add(ProcessKind::aider("gpt", "proj"),
                             TerminalHost::ptw("/tmp/a.sock", "pts/5"), "/work/other");
    host.ptyOutput[wrapped->id()] = clock.now().addMSecs(-1400);
    auto sent = runPass();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().sessionID, wrapped->id());
    EXPECT_EQ(sent.first().state, "running");
    EXPECT_FALSE(sent.first().status);
    EXPECT_TRUE(host.ensured.contains(wrapped->id()));
    Q_UNUSED(transcript);
}

TEST_F(ScreenPassTest, PtwScreenChangesKeepAiderRunning) {
    const auto session = add(ProcessKind::aider("gpt", "proj"),
                             TerminalHost::ptw("/tmp/a.sock", "pts/5"), "/work/other");
    play(session, {
                      {"a new idle screen just changed: running",
                       0,
                       QStringList{"> "},
                       {},
                       Expect{"running", kWorking}},
                      {"unchanged for 2.5 s: idle", 2500, {}, {}, Expect{"idle"}},
                      {"it changes again",
                       500,
                       QStringList{"src/app.py", "> "},
                       {},
                       Expect{"running", kWorking}},
                  });
}

TEST_F(ScreenPassTest, ActiveTurnBridgesTwoIdleReads) {
    const auto session =
        add(ProcessKind::claudeCode("proj"), TerminalHost::tmuxPane("%1", "pts/1"));
    play(session, {
                      {"turn starts", 0, kThinking, [&] { record(session).activeTurn = true; },
                       Expect{"running", "Thinking"}},
                      {"first idle read keeps running, without a status of its own",
                       2000,
                       kPromptLine,
                       {},
                       Expect{"running"}},
                      {"second idle read", 2000, {}, {}, std::nullopt},
                      {"third idle read ends the turn", 2000, {}, {}, Expect{"idle"}},
                  });
    EXPECT_FALSE(record(session).activeTurn);
}

TEST_F(ScreenPassTest, ExitedAndRemovedSessionsKeepOnlyTheirKeyAndPromptWatch) {
    const auto session =
        add(ProcessKind::claudeCode("proj"), TerminalHost::tmuxPane("%1", "pts/1"));
    const auto shell = add(ProcessKind::shell("zsh"), TerminalHost::tmuxPane("%9", "pts/9"));
    play(session, {{"working", 0, kThinking, [&] { record(session).activeTurn = true; },
                    Expect{"running", "Thinking"}}});
    EXPECT_EQ(host.screenReads, 1) << "a plain shell is never read";
    record(session).strongPromptSeen = true;

    session->setState(SessionState::exited);
    host.reader[session->id()] = kMenu;
    EXPECT_TRUE(runPass().isEmpty());
    const SessionEngineState* kept = host.states.find(session->id());
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->lastAgentStateKey);
    EXPECT_TRUE(kept->strongPromptSeen);
    EXPECT_FALSE(kept->activeTurn);
    EXPECT_FALSE(kept->lastGoodScreen);
    EXPECT_FALSE(kept->lastRunningAt);
    EXPECT_FALSE(host.extrasKept.contains(session->id()));

    // Gone from the registry: the same three stay; the removal itself takes them.
    host.list.removeOne(session);
    record(session).activeTurn = true;
    runPass();
    kept = host.states.find(session->id());
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->lastAgentStateKey);
    EXPECT_TRUE(kept->strongPromptSeen);
    EXPECT_FALSE(kept->activeTurn);
    Q_UNUSED(shell);
}

TEST_F(ScreenPassTest, AnAgentThatExitsShowsItsShellThenIsLeftAlone) {
    const auto session =
        add(ProcessKind::claudeCode("proj"), TerminalHost::tmuxPane("%1", "pts/1"));
    play(session, {
                      {"working", 0, kThinking, {}, Expect{"running", "Thinking"}},
                      {"the agent is gone: its shell's prompt is back",
                       2000,
                       QStringList{"Goodbye!", "me@box:~/proj$"},
                       {},
                       Expect{"idle", "exited"}},
                  });
    const int reads = host.screenReads;
    session->setState(SessionState::exited);
    host.reader[session->id()] = kThinking;
    EXPECT_TRUE(runPass().isEmpty());
    EXPECT_EQ(host.screenReads, reads) << "an exited session is not read";
}

TEST_F(ScreenPassTest, APassStopsWhenTheCoreGoesAwayMidway) {
    const auto first = add(ProcessKind::claudeCode("a"), TerminalHost::tmuxPane("%1", "pts/1"));
    const auto second = add(ProcessKind::claudeCode("b"), TerminalHost::tmuxPane("%2", "pts/2"));
    host.reader[first->id()] = kThinking;
    host.reader[second->id()] = kThinking;
    host.onScreenRead = [&] { host.up = false; };
    EXPECT_TRUE(runPass().isEmpty());
    EXPECT_EQ(host.screenReads, 1);
    EXPECT_FALSE(host.states.find(first->id()) && host.states.find(first->id())->lastGoodScreen);
}

TEST_F(ScreenPassTest, SilentNativeAdapterSessionGoesIdleOnce) {
    const auto session = add(ProcessKind::codex("proj"), std::nullopt);
    session->setIsNativeAdapter(true);
    session->setState(SessionState::running);
    host.nativeEvents[session->id()] = clock.now().addMSecs(-12'000);
    EXPECT_TRUE(runPass().isEmpty());
    clock.advance(Duration(100));
    const auto sent = runPass();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().state, "idle");
    EXPECT_FALSE(sent.first().model);
    EXPECT_FALSE(sent.first().mode);
    EXPECT_FALSE(host.states.find(session->id()) &&
                 host.states.find(session->id())->lastAgentStateKey);
    EXPECT_TRUE(runPass().isEmpty());
}

TEST_F(ScreenPassTest, ModelPreviewAndTitleComeFromTheTranscript) {
    const auto session = add(ProcessKind::claudeCode("proj"), TerminalHost::tmuxPane("%1", "pts/1"),
                             "/work/proj", "claude");
    writeTranscript(
        claudeTranscript("/work/proj"),
        R"({"type":"user","message":{"role":"user","content":"Fix the flaky login test please"},"uuid":"u1","timestamp":"2027-01-15T08:00:00Z"})"
        "\n"
        R"({"type":"assistant","message":{"role":"assistant","model":"claude-sonnet-4","content":[{"type":"text","text":"All  tests\npass now."}]},"uuid":"a1","timestamp":"2027-01-15T08:00:01Z"})"
        "\n",
        60'000);
    host.reader[session->id()] = kPromptLine;
    const auto sent = runPass();
    EXPECT_EQ(session->resolvedModel(), "claude-sonnet-4");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().model, "claude-sonnet-4");
    ASSERT_TRUE(waitUntil([&] { return pass.backgroundLookups() == 0; }));
    EXPECT_EQ(session->resolvedPreview(), "All tests pass now.");
    EXPECT_EQ(session->resolvedTitle(), "Fix the flaky login test please");
    EXPECT_EQ(session->lastTitleResolveAt(), clock.now());
}

TEST_F(ScreenPassTest, APreviewIsParsedAgainOnlyWhenTheTranscriptChanged) {
    const auto session = add(ProcessKind::claudeCode("proj"), TerminalHost::tmuxPane("%1", "pts/1"),
                             "/work/proj", "claude");
    const auto said = [](const char* text) {
        return QByteArray(
                   R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":")") +
               text + R"("}]},"uuid":")" + text + R"("})" + "\n";
    };
    const QString path = writeTranscript(claudeTranscript("/work/proj"), said("first"), 60'000);
    host.reader[session->id()] = kPromptLine;
    const auto settle = [&](const char* step) {
        SCOPED_TRACE(step);
        clock.advance(Duration(5100));
        runPass();
        ASSERT_TRUE(waitUntil([&] { return pass.backgroundLookups() == 0; }));
    };
    settle("first look");
    EXPECT_EQ(session->resolvedPreview(), "first");

    // What the last parse gave stands for the file as long as it is unchanged.
    ASSERT_TRUE(record(session).lastPreview);
    record(session).lastPreview->text = QStringLiteral("remembered");
    settle("unchanged");
    EXPECT_EQ(session->resolvedPreview(), "remembered");

    writeTranscript(path, said("second"), 60'000, true);
    settle("appended");
    EXPECT_EQ(session->resolvedPreview(), "second");
}

} // namespace
} // namespace vantle

namespace vantle {
namespace {

TEST(StateKey, DifferentStatesNeverShareAKey) {
    using Option = AgentScreenState::Option;
    const auto key = [](std::optional<QString> question, QList<Option> options,
                        std::optional<QString> status = std::nullopt,
                        std::optional<QString> mode = std::nullopt,
                        std::optional<QString> model = std::nullopt) {
        return ScreenVerdict::stateKey("waitingForInput", question, options, status, mode, model);
    };
    // Pairs that joining the fields with "|", ":" and "," would confuse.
    const std::pair<QString, QString> pairs[] = {
        {key(QString("a|b"), {}), key(QString("a"), {{"b", ""}})},
        {key(std::nullopt, {{"y:Yes,n", "No"}}), key(std::nullopt, {{"y", "Yes"}, {"n", "No"}})},
        {key(QString(""), {}), key(std::nullopt, {})},
        {key(std::nullopt, {}, QString("x")), key(std::nullopt, {}, std::nullopt, QString("x"))},
        {key(std::nullopt, {}, std::nullopt, QString("")), key(std::nullopt, {})},
    };
    for (const auto& [one, other] : pairs)
        EXPECT_NE(one, other) << one.toStdString();
    EXPECT_EQ(key(QString("q"), {{"1", "Yes"}}), key(QString("q"), {{"1", "Yes"}}));
    for (const char* prefix : {"hook:", "transcript:", "answered:"})
        EXPECT_FALSE(key(std::nullopt, {}).startsWith(prefix));
}

} // namespace
} // namespace vantle
