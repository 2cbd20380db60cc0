#include "app/agent_core.h"
#include "ui/agent_settings_view.h"
#include "ui/menu_bar_icon.h"
#include "ui/menu_bar_popover.h"

#include "support/coro_test.h"
#include "support/scripted_sources.h"
#include "support/temp_home.h"

#include <QLabel>
#include <gtest/gtest.h>

using namespace vantle;

class ViewsTest : public test::TempHomeTest {};

TEST_F(ViewsTest, ThreeViewsStartInTheirDefaultStateAndFollowTheCore) {
    test::ScriptedSources scripts;
    AgentCore::Options options;
    options.discoverySources = scripts.sources();
    AgentCore core(options);
    bool quit = false;
    MenuBarPopover popover(
        core, [] {}, [&] { quit = true; });
    AgentSettingsView settings(core);
    MenuBarIcon icon(core, popover);

    EXPECT_FALSE(popover.showPairingCode);
    EXPECT_EQ(popover.pairingCode, "------");
    EXPECT_FALSE(popover.confirmForget);
    EXPECT_FALSE(popover.showControlDetail);
    EXPECT_TRUE(settings.passwordDraft().isEmpty());
    EXPECT_FALSE(settings.passwordSaved);

    EXPECT_EQ(popover.statusText(), "Offline");
    ASSERT_TRUE(test::waitUntil([&] { return core.isRunning(); }));
    EXPECT_EQ(popover.statusText(), "Waiting for a phone");
    EXPECT_TRUE(popover.findChildren<QLabel*>().size() >= 2);

    scripts.agents->answer.reports.append(test::agentReport(7, "agent:claudeCode:1:/"));
    test::runTask(core.sessionRegistry().refresh());
    EXPECT_EQ(settings.activeSessionsText(), "1");
    EXPECT_EQ(popover.sessionsText(), "1 active session");
    EXPECT_EQ(icon.toolTip(), "Vantle Agent — 1 active");

    core.sessionRegistry().sessions().front()->setState(SessionState::exited);
    EXPECT_EQ(settings.activeSessionsText(), "0");
    EXPECT_EQ(icon.toolTip(), "Vantle Agent");
}
