// The verdict's rules for a session its host shows in a surface of its own,
// read from the host's row: a prompt read stays over reads that miss it, and
// a transcript just written means the agent runs. A session on no surface
// gets neither.
#include "discovery/host_traits.h"
#include "state/passes/screen_verdict.h"

#include <gtest/gtest.h>

#include <memory>

namespace vantle {
namespace {

const QStringList kSurfacePrompt{"Shall I go ahead?", "\u276f 1. Yes", "  2. No",
                                 "Enter to confirm"};
const QStringList kSurfaceQuiet{"All tests pass.", ""};

std::shared_ptr<AgentSession> surfaceTestSession(bool inSurface) {
    ProcessInfo info;
    info.pid = 0;
    info.name = QStringLiteral("fix the parser bug");
    info.cwd = QStringLiteral("/work/proj");
    info.kind = ProcessKind::codex(QStringLiteral("/work/proj"));
    info.stableKey = QStringLiteral("agent:codex:0");
    auto session = std::make_shared<AgentSession>(info, false);
    if (inSurface)
        session->setCmuxSurfaceID(QStringLiteral("surface:1"));
    return session;
}

struct Reads {
    explicit Reads(std::shared_ptr<AgentSession> read) : session(std::move(read)) {}

    std::shared_ptr<AgentSession> session;
    SessionEngineState state;
    QDateTime now = QDateTime::fromString(QStringLiteral("2025-06-15T12:00:00Z"), Qt::ISODate);

    SessionState read(const QStringList& lines, std::optional<QDateTime> transcript = {}) {
        now = now.addSecs(10); // past every settle and smoothing time
        VerdictInput input;
        input.kindName = QStringLiteral("codex");
        input.lines = lines;
        input.facts.cachedTranscriptModified = transcript;
        input.now = now;
        input.zone = QTimeZone::utc();
        ScreenVerdict::decide(*session, state, input);
        return session->state();
    }
};

TEST(ScreenVerdictSurface, APromptReadOnASurfaceOutlastsTheReadsItsRowSays) {
    for (const bool inSurface : {true, false}) {
        SCOPED_TRACE(inSurface ? "in a surface" : "on no surface");
        Reads reads{surfaceTestSession(inSurface)};
        const HostTraits* surface = surfaceHostTraits(*reads.session);
        ASSERT_EQ(surface != nullptr, inSurface);
        const int held = surface ? surface->promptDropReads - 1 : 0;
        ASSERT_EQ(reads.read(kSurfacePrompt), SessionState::waitingForInput);
        for (int miss = 0; miss < held; ++miss)
            EXPECT_EQ(reads.read(kSurfaceQuiet), SessionState::waitingForInput) << "miss " << miss;
        EXPECT_NE(reads.read(kSurfaceQuiet), SessionState::waitingForInput);
    }
}

TEST(ScreenVerdictSurface, ATranscriptJustWrittenRunsOnlyASessionInASurface) {
    for (const bool inSurface : {true, false}) {
        SCOPED_TRACE(inSurface ? "in a surface" : "on no surface");
        Reads reads{surfaceTestSession(inSurface)};
        ASSERT_EQ(reads.read(kSurfaceQuiet), SessionState::idle);
        EXPECT_EQ(reads.read(kSurfaceQuiet, reads.now.addSecs(-20)), SessionState::idle)
            << "written well before the read";
        const QDateTime written = reads.now.addSecs(9); // a second before the next read
        EXPECT_EQ(reads.read(kSurfaceQuiet, written),
                  inSurface ? SessionState::running : SessionState::idle);
    }
}

} // namespace
} // namespace vantle
