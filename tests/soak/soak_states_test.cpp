// The soak's state judgment: the changes a phone was sent for an agent's
// entry against the changes the agent noted.
#include "soak_ledger.h"

#include <gtest/gtest.h>

namespace vantle::soak {
namespace {

// An agent that began running at 0, went idle at 10, ran again at 20, went
// idle at 30 and, in the cases that say so, exited at 35.
QList<AgentNote> notes(bool exited) {
    QList<AgentNote> list{{0, "state", "running"},
                          {10, "state", "idle"},
                          {20, "state", "running"},
                          {30, "state", "idle"}};
    if (exited)
        list.append({35, "exit", "120"});
    return list;
}

struct StatesCase {
    const char* name;
    bool exited;
    std::vector<ShownState> shown;
    StateFigures expected; // entries is always 1
};

StateFigures counts(int judged, int missing, int unexplained, int afterEnd, int ended, int late) {
    StateFigures f;
    f.entries = 1;
    f.judged = judged;
    f.missing = missing;
    f.unexplained = unexplained;
    f.afterEnd = afterEnd;
    f.endedMidRun = ended;
    f.late = late;
    return f;
}

class SoakStatesTest : public ::testing::TestWithParam<StatesCase> {};

TEST_P(SoakStatesTest, JudgesEveryChange) {
    const StatesCase& c = GetParam();
    // Judged from 6 s on (listed at 1), as of 60 s, changes due within 5 s.
    const StateVerdict verdict = checkStates(notes(c.exited), c.shown, 6, 60, 5, 5);
    EXPECT_EQ(verdict.judged, c.expected.judged);
    EXPECT_EQ(verdict.missing, c.expected.missing);
    EXPECT_EQ(verdict.unexplained, c.expected.unexplained);
    EXPECT_EQ(verdict.afterEnd, c.expected.afterEnd);
    EXPECT_EQ(verdict.endedMidRun, c.expected.endedMidRun);
    EXPECT_EQ(verdict.late, c.expected.late) << verdict.problems.join("\n").toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SoakStatesTest,
    ::testing::Values(
        StatesCase{"EveryChangeInOrder",
                   true,
                   {{1, "running"}, {10.2, "idle"}, {20.3, "running"}, {30.1, "idle"}, {36, "exited"}},
                   counts(3, 0, 0, 0, 0, 0)},
        StatesCase{"TheLastTwoNeverCame",
                   false,
                   {{1, "running"}, {10.2, "idle"}},
                   counts(3, 2, 0, 0, 0, 0)},
        StatesCase{"TheLastNeverCame",
                   false,
                   {{1, "running"}, {10.2, "idle"}, {20.3, "running"}},
                   counts(3, 1, 0, 0, 0, 0)},
        StatesCase{"OneTheAgentNeverMade",
                   false,
                   {{1, "running"}, {10.2, "idle"}, {12, "thinking"}, {20.3, "running"}, {30.1, "idle"}},
                   counts(3, 0, 1, 0, 0, 0)},
        StatesCase{"RunningAgainAfterTheTurnEnded",
                   false,
                   {{1, "running"}, {10.2, "idle"}, {11, "running"}, {12, "idle"}, {20.3, "running"},
                    {30.1, "idle"}},
                   counts(3, 0, 1, 0, 0, 0)},
        StatesCase{"RunningAfterTheEnd",
                   true,
                   {{1, "running"}, {10.2, "idle"}, {20.3, "running"}, {30.1, "idle"}, {37, "running"}},
                   counts(3, 0, 0, 1, 0, 0)},
        StatesCase{"EndedAfterFinishing",
                   true,
                   {{1, "running"}, {10.2, "idle"}, {20.3, "running"}, {30.1, "idle"}, {36, "ended"}},
                   counts(3, 0, 0, 0, 1, 0)},
        StatesCase{"Late",
                   false,
                   {{1, "running"}, {10.2, "idle"}, {27, "running"}, {30.1, "idle"}},
                   counts(3, 0, 0, 0, 0, 1)}),
    [](const auto& info) { return std::string(info.param.name); });

// A phone listed while the agent's hook had yet to tell of its idle at 14.2,
// and read nothing more until 20.8: then the idle of 15.1, the running of
// 17.8 and the idle of 20.3 came in one go, in the agent's order. Placed by
// when they came, the running read after the idle looks like one the agent
// never made; placed by when they were sent, nothing is wrong.
TEST(SoakStatesTest, StatesReadLateAreJudgedWhereTheAgentSentThem) {
    const QList<AgentNote> notes{{4.184, "state", "running"},
                                 {14.196, "state", "idle"},
                                 {16.594, "state", "running"},
                                 {19.258, "state", "idle"}};
    std::vector<ShownState> shown{{14.6, "running", 14.5},
                                  {20.810, "idle", 15.076},
                                  {20.813, "running", 17.827},
                                  {20.815, "idle", 20.319}};
    const double from = 14.6 + 5;
    const StateVerdict placed = checkStates(notes, shown, from, 30, 5, 5);
    EXPECT_EQ(placed.unexplained, 0) << placed.problems.join("\n").toStdString();
    EXPECT_EQ(placed.missing, 0);
    EXPECT_EQ(placed.late, 0);
    ASSERT_EQ(placed.latencies.size(), 1u);
    EXPECT_NEAR(placed.latencies.front(), 20.815 - 19.258, 1e-9);

    // Without the sending time, as the soak judged before.
    for (ShownState& state : shown)
        state.sentAt.reset();
    EXPECT_EQ(checkStates(notes, shown, from, 30, 5, 5).unexplained, 1);
}

} // namespace
} // namespace vantle::soak
