#include "app/agent_core.h"
#include "app/agent_core_test_access.h"
#include "platform/detached_tasks.h"
#include "platform/login_item.h"
#include "platform/user_defaults.h"
#include "services/shell_integration.h"
#include "services/user_installers.h"
#include "ui/agent_controls.h"
#include "ui/agent_settings_view.h"
#include "ui/menu_bar_icon.h"
#include "ui/menu_bar_logo.h"
#include "ui/menu_bar_popover.h"

#include "support/coro_test.h"
#include "support/scripted_sources.h"
#include "support/temp_home.h"

#include <QFile>
#include <QLabel>
#include <gtest/gtest.h>

using namespace vantle;

class ViewsTest : public test::TempHomeTest {};

TEST_F(ViewsTest, ThreeViewsStartInTheirDefaultStateAndFollowTheCore) {
    test::ScriptedSources scripts;
    AgentCore::Options options;
    options.discoverySources = scripts.sources();
    AgentCore core(options);
    AgentCoreTestAccess inside(core);
    CoreAgentControls controls(core);
    AutostartLoginItem loginItem("/usr/bin/vantle-agent");
    bool quit = false;
    MenuBarPopover popover(
        core, controls, [] {}, [&] { quit = true; });
    AgentSettingsView settings(core, controls, loginItem);
    MenuBarIcon icon(core, popover);

    EXPECT_FALSE(popover.showPairingCode());
    EXPECT_FALSE(popover.confirmForget());
    EXPECT_TRUE(settings.passwordDraft().isEmpty());
    EXPECT_FALSE(settings.passwordSaved());

    EXPECT_EQ(popover.statusText(), "Offline");
    ASSERT_TRUE(test::waitUntil([&] { return inside.isRunning(); }));
    EXPECT_EQ(popover.statusText(), "Ready");

    // The label: the logo alone, then the count of sessions that have not exited, then the dot.
    const QWidget* label = icon.label();
    EXPECT_FALSE(label->findChild<QLabel*>("logo")->pixmap().isNull());
    EXPECT_FALSE(label->findChild<QWidget*>("count")->isVisibleTo(label));
    EXPECT_FALSE(label->findChild<QWidget*>("pairingDot")->isVisibleTo(label));
    scripts.agents->answer.reports.append(test::agentReport(7, "agent:claudeCode:1:/"));
    test::runTask(inside.sessionRegistry().refresh());
    EXPECT_EQ(label->findChild<QLabel*>("count")->text(), "1");
    EXPECT_TRUE(label->findChild<QWidget*>("count")->isVisibleTo(label));
    EXPECT_EQ(icon.toolTip(), "Vantle \u2014 1 session");
    EXPECT_EQ(settings.findChild<QLabel*>("activeSessions")->text(), "1");
    inside.pendingPairings.set(
        {{QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid(), "p"}});
    EXPECT_TRUE(label->findChild<QWidget*>("pairingDot")->isVisibleTo(label));

    inside.sessionRegistry().sessions().front()->setState(SessionState::exited);
    EXPECT_EQ(settings.findChild<QLabel*>("activeSessions")->text(), "0");
    EXPECT_FALSE(label->findChild<QWidget*>("count")->isVisibleTo(label));
    EXPECT_EQ(icon.toolTip(), "Vantle");
    EXPECT_FALSE(icon.pixmap().isNull());
}

TEST(SessionCountTextTest, NamesItsUnit) {
    const struct {
        qint64 count;
        const char* text;
    } cases[] = {{1, "1 session"}, {6, "6 sessions"}, {0, "0 sessions"}, {21, "21 sessions"}};
    for (const auto& c : cases)
        EXPECT_EQ(sessionCountText(c.count), c.text);
}

// The settings toggle and the consent card go through the core's one switch:
// two quick clicks end in the state of the second.
TEST_F(ViewsTest, QuickTerminalControlClicksEndInTheLastOne) {
    QFile zshrc(home.file(".zshrc"));
    ASSERT_TRUE(zshrc.open(QIODevice::WriteOnly));
    zshrc.close();
    AgentCore::Options options;
    options.localPort = 0;
    auto installers = std::make_shared<UserInstallers>();
    PtwInstaller::Options ptw;
    ptw.bundleLocations = {PTW_PATH};
    installers->setPtwOptions(ptw);
    options.installers = installers;
    AgentCore core(options);
    AgentCoreTestAccess inside(core);
    CoreAgentControls controls(core);
    ASSERT_TRUE(test::waitUntil([&] { return inside.localServer().isListening(); },
                                std::chrono::seconds(60)));
    // The core's own loops run detached too: wait for the two clicks' tasks.
    const int running = DetachedTasks::running();
    controls.enableTerminalControl();
    controls.disableTerminalControl();
    ASSERT_TRUE(test::waitUntil([&] { return DetachedTasks::running() == running; },
                                std::chrono::seconds(60)));
    EXPECT_FALSE(inside.terminalControlEnabled());
    EXPECT_EQ(inside.defaults().boolValue("vantle.terminalControlEnabled"), false);
    ASSERT_TRUE(zshrc.open(QIODevice::ReadOnly));
    EXPECT_FALSE(zshrc.readAll().contains(ShellIntegration::startMarker));
}

TEST(MenuBarLogo, ShownEighteenHighKeepingItsProportions) {
    ASSERT_FALSE(menuBarLogoSource().isNull());
    const QPixmap logo = menuBarLogoImage(Qt::black, 18, 1);
    EXPECT_EQ(logo.height(), 18);
    EXPECT_EQ(logo.width(), 18); // the mark is square
    QImage wide(36, 18, QImage::Format_ARGB32);
    EXPECT_DOUBLE_EQ(menuBarLogoWidth(wide, 18), 36);
    EXPECT_DOUBLE_EQ(menuBarLogoWidth(wide, 15), 30);
    EXPECT_DOUBLE_EQ(menuBarLogoWidth(QImage(), 18), 0);
}
