#include "platform/login_item.h"
#include "ui/agent_settings_view.h"
#include "ui/menu_bar_icon.h"
#include "ui/menu_bar_logo.h"
#include "ui/menu_bar_popover.h"
#include "ui_fixture.h"

#include <QLabel>
#include <gtest/gtest.h>

using namespace vantle;
using namespace vantle::test;

TEST_F(UiTest, ThreeViewsStartInTheirDefaultStateAndFollowTheView) {
    view.routesNow.running = false;
    AutostartLoginItem loginItem("/usr/bin/vantle-agent");
    MenuBarPopover popover(view, [] {});
    AgentSettingsView settings(view, loginItem);
    MenuBarIcon icon(view, popover);

    EXPECT_FALSE(popover.showPairingCode());
    EXPECT_FALSE(popover.confirmForget());
    EXPECT_TRUE(settings.passwordDraft().isEmpty());
    EXPECT_FALSE(settings.passwordSaved());

    EXPECT_EQ(popover.statusText(), "Offline");
    view.changeRoutes([](AgentView::Routes& routes) { routes.running = true; });
    EXPECT_EQ(popover.statusText(), "Ready");

    // The label: the logo alone, then the count of sessions that have not exited, then the dot.
    const QWidget* label = icon.label();
    EXPECT_FALSE(label->findChild<QLabel*>("logo")->pixmap().isNull());
    EXPECT_FALSE(label->findChild<QWidget*>("count")->isVisibleTo(label));
    EXPECT_FALSE(label->findChild<QWidget*>("pairingDot")->isVisibleTo(label));
    view.addSessions({SessionState::idle});
    EXPECT_EQ(label->findChild<QLabel*>("count")->text(), "1");
    EXPECT_TRUE(label->findChild<QWidget*>("count")->isVisibleTo(label));
    EXPECT_EQ(icon.toolTip(), "Vantle \u2014 1 session");
    EXPECT_EQ(settings.findChild<QLabel*>("activeSessions")->text(), "1");
    view.setRequests({{QUuid::createUuid(), "p", ""}});
    EXPECT_TRUE(label->findChild<QWidget*>("pairingDot")->isVisibleTo(label));
    // A waiting request is said in the tooltip as well.
    EXPECT_EQ(icon.toolTip(), "Vantle \u2014 1 session, a phone asks to pair");

    view.setSessionState(0, SessionState::exited);
    EXPECT_EQ(settings.findChild<QLabel*>("activeSessions")->text(), "0");
    EXPECT_FALSE(label->findChild<QWidget*>("count")->isVisibleTo(label));
    EXPECT_EQ(icon.toolTip(), "Vantle \u2014 a phone asks to pair");
    view.setRequests({{QUuid::createUuid(), "p", ""}, {QUuid::createUuid(), "q", ""}});
    EXPECT_EQ(icon.toolTip(), "Vantle \u2014 2 phones ask to pair");
    view.setRequests({});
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
