#include "launcher/vantle_agent_app.h"

#include "app/agent.h"
#include "app/agent_view.h"
#include "launcher/app_delegate.h"
#include "launcher/show_requests.h"
#include "runtime/clock.h"
#include "ui/menu_bar_icon.h"
#include "ui/menu_bar_popover.h"

#include "app/agent_process_test.h"
#include "support/coro_test.h"
#include "support/temp_home.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace vantle;
using namespace vantle::test;

namespace {

class AgentAppTest : public TempHomeTest {
protected:
    ManualClock clock;
    ScopedClock installed{clock};
};

class AgentQuitTest : public TempHomeTest {};

} // namespace

TEST_F(AgentAppTest, WithoutATrayTheWindowShowsUntilATrayHostComes) {
    bool trayHost = false;
    const QString requests = qEnvironmentVariable("XDG_RUNTIME_DIR") + "/show.socket";
    VantleAgentApp::Options options;
    options.port = freePort();
    options.showRequestsPath = requests;
    options.trayAvailable = [&] { return trayHost; };
    VantleAgentApp app(std::move(options));

    MenuBarPopover* window = app.popover();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(app.icon(), nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Vantle");
    EXPECT_EQ(window->windowType(), Qt::Window);

    // Closing leaves the agent; a second start's request brings the window back.
    window->close();
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(ShowRequests::ask(requests, std::chrono::seconds(5)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->isVisible(); }, 10000));

    // The host starts later: the next look adds the icon, and the window is
    // its popover again.
    trayHost = true;
    clock.advance(VantleAgentApp::kTrayProbePeriod);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.icon() != nullptr; }, 10000));
    EXPECT_EQ(window->windowType(), Qt::Popup);
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(ShowRequests::ask(requests, std::chrono::seconds(5)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->isVisible(); }, 10000));
}

TEST_F(AgentQuitTest, QuittingWaitsUntilTheAgentHasStopped) {
    bool finished = false;
    {
        AppDelegate nothingToStop([&] { finished = true; });
        EXPECT_EQ(nothingToStop.applicationShouldTerminate(),
                  AppDelegate::TerminateReply::terminateNow);
    }
    Agent agent(Agent::Options{freePort()}, [] {});
    ASSERT_TRUE(waitUntil([&] { return agent.view().routes().running; }));
    int finishes = 0;
    AppDelegate delegate(
        [&] {
            EXPECT_FALSE(agent.view().routes().running) << "termination finishes only after stop";
            ++finishes;
        },
        [&] { return agent.stop(); });
    EXPECT_EQ(delegate.applicationShouldTerminate(), AppDelegate::TerminateReply::terminateLater);
    // A second request while stopping (Ctrl-C twice) waits for the first.
    EXPECT_EQ(delegate.applicationShouldTerminate(), AppDelegate::TerminateReply::terminateLater);
    ASSERT_TRUE(waitUntil([&] { return finishes > 0; }));
    EXPECT_FALSE(agent.view().routes().running);
    EXPECT_EQ(finishes, 1);
    EXPECT_FALSE(finished);
}
