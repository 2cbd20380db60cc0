// Transcript probes and prompt timing over real files in a temporary HOME.
#include "discovery/agent_session.h"
#include "discovery/vantle_sync.h"
#include "state/prompt_signature.h"
#include "state/transcript_probes/prompt_timing.h"
#include "state/transcript_probes/transcript_lookups.h"
#include "state/transcript_probes/transcript_probes.h"
#include "support/coro_test.h"
#include "support/temp_home.h"
#include "transcripts/engine_transcript_files.h"
#include "transcripts/other_transcripts.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace vantle {
namespace {

using Probes = test::TempHomeTest;
using Turn = SessionEngineState::CodexTurn;

const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

void writeFile(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(mode));
    file.write(bytes);
}

QByteArray event(const char* type) {
    return QByteArray(R"({"type":"event_msg","payload":{"type":")") + type + "\"}}\n";
}

TEST_F(Probes, CodexTrackerReadsOnlyCompleteNewLinesOfOneFile) {
    const QString path = home.file("rollout-a.jsonl");
    writeFile(path, event("task_started"), QIODevice::WriteOnly);

    auto visit = TranscriptProbes::visitCodexRollout(path, std::nullopt);
    EXPECT_TRUE(visit.active);
    ASSERT_TRUE(visit.store);
    EXPECT_EQ(visit.store->offset, quint64(event("task_started").size()));
    std::optional<Turn> saved = visit.store;

    // Nothing new: the saved answer, nothing stored.
    visit = TranscriptProbes::visitCodexRollout(path, saved);
    EXPECT_TRUE(visit.active);
    EXPECT_FALSE(visit.store);

    // A line without its line feed waits until it is complete.
    const QByteArray completion = event("task_complete");
    writeFile(path, completion.left(completion.size() - 1), QIODevice::Append);
    visit = TranscriptProbes::visitCodexRollout(path, saved);
    EXPECT_TRUE(visit.active);
    EXPECT_FALSE(visit.store);
    writeFile(path, "\n", QIODevice::Append);
    visit = TranscriptProbes::visitCodexRollout(path, saved);
    EXPECT_FALSE(visit.active);
    ASSERT_TRUE(visit.store);
    saved = visit.store;

    // Lines without a marker keep the answer and move on.
    writeFile(path, "{\"type\":\"response_item\"}\n", QIODevice::Append);
    visit = TranscriptProbes::visitCodexRollout(path, saved);
    EXPECT_FALSE(visit.active);
    ASSERT_TRUE(visit.store);
    EXPECT_GT(visit.store->offset, saved->offset);
}

TEST_F(Probes, CodexTrackerDecidesByTheLastMarker) {
    struct Case {
        const char* name;
        QByteArray lines;
        bool previous;
        bool active;
    };
    const Case cases[] = {
        {"complete after start ends the turn", event("task_started") + event("task_complete"), true,
         false},
        {"start after complete opens one", event("task_complete") + event("task_started"), false,
         true},
        {"start alone opens one", event("task_started"), false, true},
        {"no marker keeps the previous answer", "{\"x\":1}\n", true, true},
        {"a bare word is no marker", "{\"x\":\"task_started is a word\"}\n", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = home.file(QStringLiteral("rollout-%1.jsonl").arg(c.name));
        writeFile(path, "{\"type\":\"session_meta\"}\n", QIODevice::WriteOnly);
        const auto first = TranscriptProbes::visitCodexRollout(path, std::nullopt);
        ASSERT_TRUE(first.store);
        Turn saved = *first.store;
        saved.active = c.previous;
        writeFile(path, c.lines, QIODevice::Append);
        EXPECT_EQ(TranscriptProbes::visitCodexRollout(path, saved).active, c.active);
    }
}

TEST_F(Probes, CodexTrackerStartsOverForAnotherOrShrunkenFile) {
    const QString path = home.file("rollout-b.jsonl");
    const QByteArray filler(300, 'x');
    writeFile(path, "{\"pad\":\"" + filler + "\"}\n" + event("task_complete"),
              QIODevice::WriteOnly);
    const auto first = TranscriptProbes::visitCodexRollout(path, std::nullopt);
    ASSERT_TRUE(first.store);
    const Turn saved = *first.store;

    // Replaced by a new file, longer than the old offset, whose turn started
    // before that offset: read from its start.
    // Written beside it and moved over it, so it is another file.
    writeFile(path + ".new", event("task_started") + "{\"pad\":\"" + filler + filler + "\"}\n",
              QIODevice::WriteOnly);
    QFile::remove(path);
    ASSERT_TRUE(QFile::rename(path + ".new", path));
    auto visit = TranscriptProbes::visitCodexRollout(path, saved);
    EXPECT_TRUE(visit.active);
    ASSERT_TRUE(visit.store);
    EXPECT_NE(visit.store->identity, saved.identity);

    // Another path with the same saved offset: from the start, no turn carried over.
    const QString other = home.file("rollout-c.jsonl");
    writeFile(other, QByteArray(400, '\n'), QIODevice::WriteOnly);
    Turn activeElsewhere = *visit.store;
    activeElsewhere.offset = 10;
    visit = TranscriptProbes::visitCodexRollout(other, activeElsewhere);
    EXPECT_FALSE(visit.active);

    // The same file truncated below the offset.
    Turn beyond = saved;
    beyond.path = other;
    beyond.identity = visit.store->identity;
    beyond.offset = 100'000;
    beyond.active = true;
    visit = TranscriptProbes::visitCodexRollout(other, beyond);
    EXPECT_FALSE(visit.active);
    ASSERT_TRUE(visit.store);
    EXPECT_EQ(visit.store->offset, 400u);

    EXPECT_FALSE(TranscriptProbes::visitCodexRollout(home.file("missing.jsonl"), saved).active);
}

TEST_F(Probes, CodexTrackerFindsTheLastMarkerFarBackInALongAppend) {
    const QString path = home.file("rollout-long.jsonl");
    QByteArray bytes = event("task_started");
    const QByteArray line =
        "{\"type\":\"response_item\",\"text\":\"" + QByteArray(200, 'y') + "\"}\n";
    while (bytes.size() < 3 * TranscriptProbes::kCodexReadWindow)
        bytes += line;
    writeFile(path, bytes, QIODevice::WriteOnly);
    const auto visit = TranscriptProbes::visitCodexRollout(path, std::nullopt);
    EXPECT_TRUE(visit.active);
    ASSERT_TRUE(visit.store);
    EXPECT_EQ(visit.store->offset, quint64(bytes.size()));

    // A marker split across two read windows is still found.
    const QString split = home.file("rollout-split.jsonl");
    const QByteArray marker = "\"task_complete\"";
    QByteArray head(TranscriptProbes::kCodexReadWindow - 7, 'z');
    head += marker + "\n";
    writeFile(split,
              event("task_started") + head +
                  QByteArray(TranscriptProbes::kCodexReadWindow - 8, 'w') + "\n",
              QIODevice::WriteOnly);
    EXPECT_FALSE(TranscriptProbes::visitCodexRollout(split, std::nullopt).active);
}

TEST(PreviewProbe, CleansAndCutsTheLastAssistantText) {
    auto assistant = [](QList<WireChatBlock> blocks) {
        return WireChatMessage{"a", "assistant", blocks, 0};
    };
    auto text = [](std::optional<QString> t) { return WireChatBlock{"text", t, {}, {}, {}, {}}; };
    const WireChatBlock tool{"tool", {}, QString("Bash"), {}, {}, {}};
    const QString exact(140, u'a');
    struct Case {
        const char* name;
        QList<WireChatMessage> messages;
        std::optional<QString> preview;
    };
    const Case cases[] = {
        {"control characters and runs of blanks",
         {assistant({tool, text(QString("\tHello\x01  \n world  "))})},
         QString("Hello world")},
        {"140 characters stay", {assistant({text(exact)})}, exact},
        {"141 become 140 and an ellipsis", {assistant({text(exact + "b")})}, exact + QChar(0x2026)},
        {"grapheme clusters count once",
         {assistant({text(QString(139, u'a') + QString::fromUtf8("e\u0301e\u0301"))})},
         QString(139, u'a') + QString::fromUtf8("e\u0301") + QChar(0x2026)},
        {"the last assistant message counts",
         {assistant({text(QString("old"))}), WireChatMessage{"u", "user", {text(QString("q"))}, 0}},
         QString("old")},
        {"a first text that cleans to nothing ends the search",
         {assistant({text(QString(" \n\t ")), text(QString("later"))})},
         std::nullopt},
        {"no assistant", {WireChatMessage{"u", "user", {text(QString("q"))}, 0}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TranscriptProbes::previewOf(c.messages), c.preview);
    }
}

TEST_F(Probes, LocatorPrefersAnExistingPinnedFileExceptForOpenCode) {
    const QString pinned = home.file("pinned.jsonl");
    writeFile(pinned, "{}\n", QIODevice::WriteOnly);
    NullTranscriptFiles none;
    TranscriptLookup lookup;
    lookup.kindName = "claudeCode";
    lookup.pinnedPath = pinned;
    EXPECT_EQ(TranscriptProbes::locate(none, lookup), pinned);
    lookup.kindName = "openCode";
    EXPECT_EQ(TranscriptProbes::locate(none, lookup), std::nullopt);
    lookup.kindName = "codex";
    lookup.pinnedPath = home.file("gone.jsonl");
    EXPECT_EQ(TranscriptProbes::locate(none, lookup), std::nullopt);
    lookup.pinnedPath = QString();
    EXPECT_EQ(TranscriptProbes::locate(none, lookup), std::nullopt);
}

TEST_F(Probes, TwoClaudesInTwoCmuxSurfacesOfOneFolderEachFindTheirOwnConversation) {
    const QString cwd = home.file("work/api");
    const QString folder = home.file(".claude/projects/" + QString(cwd).replace('/', '-'));
    writeFile(folder + "/older-a.jsonl", "{}\n", QIODevice::WriteOnly);
    writeFile(folder + "/newer-b.jsonl", "{}\n", QIODevice::WriteOnly);
    QFile older(folder + "/older-a.jsonl");
    ASSERT_TRUE(older.open(QIODevice::ReadWrite));
    older.setFileTime(kNow.addSecs(-600), QFileDevice::FileModificationTime);
    older.close();
    // The Claude process of each surface holds its own conversation.
    const SurfaceClaudes claudes{{"SURFACE-A", {"older-a", cwd}}, {"SURFACE-B", {"newer-b", cwd}}};
    const SurfaceClaudesSource surfaces = [claudes]() -> QCoro::Task<SurfaceClaudes> {
        co_return claudes;
    };
    auto inSurface = [&](const QString& surface) {
        ProcessInfo info;
        info.kind = ProcessKind::cmux("ws", surface);
        info.stableKey = "cmux:" + surface;
        info.cwd = cwd;
        return std::make_shared<AgentSession>(info, false);
    };
    VantleSync records;
    const LocalEngineTranscriptFiles files(std::make_shared<NullOtherTranscripts>());
    auto located = [&](const QString& surface) {
        const auto lookup =
            test::runTask(transcriptLookup(inSurface(surface), "claudeCode", records, surfaces));
        return lookup ? TranscriptProbes::locate(files, *lookup) : std::nullopt;
    };
    // Without the surfaces both would get the folder's newest conversation.
    EXPECT_EQ(located("surface-a"), folder + "/older-a.jsonl");
    EXPECT_EQ(located("surface-b"), folder + "/newer-b.jsonl");
}

TEST(LocationCache, ReusesOnlyEntriesYoungerThanThreeSeconds) {
    const SessionEngineState::TranscriptURL none{std::nullopt, kNow};
    EXPECT_TRUE(TranscriptProbes::reusableLocation(none, kNow.addMSecs(2999)));
    EXPECT_FALSE(TranscriptProbes::reusableLocation(none, kNow.addMSecs(3000)));
    EXPECT_FALSE(TranscriptProbes::reusableLocation(std::nullopt, kNow));
}

TEST(PromptTiming, SmoothIdleWindow) {
    struct Case {
        const char* state;
        qint64 sinceRunningMs; // -1: never running
        const char* reported;
        bool marks;
    };
    const Case cases[] = {
        {"idle", 1400, "running", false}, {"idle", 1500, "idle", false},
        {"idle", -1, "idle", false},      {"running", 9000, "running", true},
        {"paused", 100, "paused", false}, {"waitingForInput", 100, "waitingForInput", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + std::to_string(c.sinceRunningMs));
        SessionEngineState state;
        if (c.sinceRunningMs >= 0)
            state.lastRunningAt = kNow.addMSecs(-c.sinceRunningMs);
        const auto before = state.lastRunningAt;
        EXPECT_EQ(PromptTiming::smoothIdle(state, c.state, kNow), c.reported);
        EXPECT_EQ(state.lastRunningAt, c.marks ? std::optional(kNow) : before);
    }
}

TEST(PromptTiming, AnsweredElsewhereNeedsTheTranscriptWrittenLater) {
    SessionEngineState state;
    EXPECT_FALSE(PromptTiming::promptRaisedBefore(&state, kNow));
    state.promptRaisedMtime = kNow;
    EXPECT_FALSE(PromptTiming::promptRaisedBefore(&state, std::nullopt));
    EXPECT_FALSE(PromptTiming::promptRaisedBefore(&state, kNow.addMSecs(750)));
    EXPECT_TRUE(PromptTiming::promptRaisedBefore(&state, kNow.addMSecs(760)));
    EXPECT_FALSE(PromptTiming::promptRaisedBefore(nullptr, kNow.addSecs(10)));
}

TEST(PromptTiming, JustAnsweredMatchesTheSignatureOfTheSentActions) {
    AgentScreenState bar;
    bar.kind = AgentScreenState::Kind::needsInput;
    bar.options = {{"Allow once", ""}, {"Allow always", ""}, {"Reject", ""}};
    EXPECT_EQ(promptActions(bar.options), (QStringList{"1", "2", "3"}));
    EXPECT_EQ(promptActions({{"Yes", "y\n"}, {"Other", "\r\n"}, {"No", "n"}}),
              (QStringList{"y", "reply", "n"}));

    SessionEngineState state;
    state.justAnswered = SessionEngineState::JustAnswered{kNow, promptSignature({"3", "1", "2"})};
    EXPECT_TRUE(PromptTiming::isJustAnswered(&state, bar, kNow.addMSecs(2499)));
    EXPECT_FALSE(PromptTiming::isJustAnswered(&state, bar, kNow.addMSecs(2500)));
    AgentScreenState other = bar;
    other.options.removeLast();
    EXPECT_FALSE(PromptTiming::isJustAnswered(&state, other, kNow));
    AgentScreenState waiting = bar;
    waiting.kind = AgentScreenState::Kind::waiting;
    EXPECT_FALSE(PromptTiming::isJustAnswered(&state, waiting, kNow));
}

} // namespace
} // namespace vantle
