#include "launcher/vantle_agent_app.h"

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
