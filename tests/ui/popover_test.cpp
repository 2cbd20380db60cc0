#include "ui/menu_bar_popover.h"

#include "ui/agent_logo_tile.h"
#include "ui/brand_dot.h"
#include "ui/pairing_approval_card.h"
#include "ui/palette.h"
#include "ui/popover_footer.h"
#include "ui/sessions_list.h"
#include "ui/widgets.h"

#include "contrast.h"
#include "text_room.h"
#include "ui_fixture.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QLayout>
#include <QMenu>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QToolButton>

using namespace vantle;
using namespace vantle::test;

namespace {

class PopoverTest : public UiTest {
protected:
    std::unique_ptr<MenuBarPopover> makePopover() {
        return std::make_unique<MenuBarPopover>(view, [this] { ++settingsOpened; });
    }
    static QString rowBadges(const QWidget& popover) {
        QStringList badges;
        for (QLabel* label :
             popover.findChild<QWidget*>("sessionsList")->findChildren<QLabel*>("statusBadge"))
            badges << label->text();
        return badges.join(',');
    }
    int settingsOpened = 0;
};

} // namespace

TEST_F(PopoverTest, HeaderStatusFollowsTheCoreAndThePhones) {
    view.routesNow.running = false;
    auto popover = makePopover();
    popover->adjustSize();
    EXPECT_EQ(popover->width(), MenuBarPopover::kWidth);
    EXPECT_EQ(MenuBarPopover::contentWidth(), MenuBarPopover::kWidth);
    EXPECT_EQ(text(*popover, "productName"), "Vantle");
    EXPECT_EQ(text(*popover, "statusText"), "Offline");
    auto* dot = child<BrandDot>(*popover, "statusDot");
    EXPECT_EQ(dot->color(), withAlpha(Palette::muted(), 0.5));

    view.changeRoutes([](AgentView::Routes& routes) { routes.running = true; });
    const std::pair<qsizetype, const char*> table[] = {
        {0, "Ready"}, {1, "1 device"}, {2, "2 devices"}};
    for (const auto& [phones, expected] : table) {
        view.changeRoutes([&](AgentView::Routes& routes) { routes.connectedPhones = phones; });
        EXPECT_EQ(text(*popover, "statusText"), expected);
    }
    EXPECT_EQ(dot->color(), Palette::active());
    EXPECT_TRUE(dot->live());
    view.changeRoutes([](AgentView::Routes& routes) { routes.running = false; });
    EXPECT_EQ(text(*popover, "statusText"), "Offline");
}

TEST_F(PopoverTest, SectionsFollowTheConditionMatrix) {
    auto popover = makePopover();
    const auto& p = *popover;
    // First launch: consent card over the cmux card (no session, access denied).
    EXPECT_TRUE(shown(p, "consentCard"));
    EXPECT_TRUE(shown(p, "consentDivider"));
    EXPECT_FALSE(shown(p, "approvalCards"));
    EXPECT_FALSE(shown(p, "approvalDivider"));
    view.changeSessions([](AgentView::Sessions& sessions) { sessions.cmuxAccessDenied = true; });
    EXPECT_TRUE(shown(p, "cmuxSetupCard"));
    EXPECT_FALSE(shown(p, "emptySessionsHint"));

    // The pairing code replaces the middle section and hides the consent card.
    child<QToolButton>(p, "pairingCodeToggle")->click();
    EXPECT_TRUE(popover->showPairingCode());
    EXPECT_EQ(child<QToolButton>(p, "pairingCodeToggle")->property("symbol").toString(), "xmark");
    EXPECT_TRUE(shown(p, "pairingCodeCard"));
    EXPECT_FALSE(shown(p, "consentCard"));
    EXPECT_FALSE(shown(p, "cmuxSetupCard"));
    EXPECT_EQ(popover->fadeAnimation()->duration(), MenuBarPopover::kFadeMs);
    EXPECT_EQ(popover->fadeAnimation()->easingCurve().type(), QEasingCurve::InOutQuad);
    EXPECT_EQ(popover->fadeAnimation()->state(), QAbstractAnimation::Running);
    EXPECT_EQ(text(p, "pairingCaption"), "ENTER THIS CODE IN THE APP");
    EXPECT_EQ(text(p, "pairingCode"), "ABC234");
    EXPECT_EQ(text(p, "pairingInstructions"),
              "Type this code in the Vantle app to pair this computer.");
    EXPECT_EQ(text(p, "machineName"), "build-box");
    child<QToolButton>(p, "pairingCodeToggle")->click();
    EXPECT_TRUE(shown(p, "consentCard"));
    EXPECT_TRUE(shown(p, "cmuxSetupCard"));

    // A session replaces the cmux card whatever the flag says.
    view.addSessions({SessionState::idle});
    EXPECT_TRUE(shown(p, "sessionsList"));
    EXPECT_FALSE(shown(p, "cmuxSetupCard"));
    EXPECT_FALSE(shown(p, "emptySessionsHint"));
    // Once every session has exited the list stays selected, with no row.
    view.setSessionState(0, SessionState::exited);
    EXPECT_TRUE(shown(p, "sessionsList"));
    EXPECT_TRUE(
        p.findChild<QWidget*>("sessionsList")->findChildren<QWidget*>("sessionRow").isEmpty());

    // Enabling terminal control removes the consent card and its divider.
    view.changeSettings([](AgentView::Settings& settings) { settings.terminalControl = true; });
    EXPECT_FALSE(shown(p, "consentCard"));
    EXPECT_FALSE(shown(p, "consentDivider"));

    // Two pending requests: two cards, one divider below them.
    view.setRequests({{QUuid::createUuid(), "Ada's phone", "k3f9q"},
                      {QUuid::createUuid(), "Bo\" (tag zzzzz)", ""}});
    EXPECT_TRUE(shown(p, "approvalCards"));
    EXPECT_TRUE(shown(p, "approvalDivider"));
    const auto names =
        p.findChild<QWidget*>("approvalCards")->findChildren<QLabel*>("approvalName");
    ASSERT_EQ(names.size(), 2);
    // Quoted, so that a name cannot close its quotes and pass for a tag.
    EXPECT_EQ(names[0]->text(), "\"Ada's phone\"");
    EXPECT_EQ(names[1]->text(), "\"Bo\\\" (tag zzzzz)\"");
    // The tag that tells two phones of one name apart.
    const auto tags = p.findChild<QWidget*>("approvalCards")->findChildren<QLabel*>("approvalTag");
    ASSERT_EQ(tags.size(), 1);
    EXPECT_EQ(tags[0]->text(), "Tag k3f9q");
}

TEST_F(PopoverTest, EmptyHintWithoutSessionsOrRefusal) {
    auto popover = makePopover();
    EXPECT_TRUE(shown(*popover, "emptySessionsHint"));
    EXPECT_FALSE(shown(*popover, "cmuxSetupCard"));
    EXPECT_EQ(text(*popover, "emptyTitle"), "No sessions yet");
    EXPECT_EQ(text(*popover, "emptyAgents"),
              "Run  claude \u00B7 codex \u00B7 opencode  in any terminal");
}

TEST_F(PopoverTest, SessionsListOrdersByNeedAndCountsTheRest) {
    auto popover = makePopover();
    view.addSessions({SessionState::running, SessionState::idle, SessionState::waitingForInput,
                      SessionState::paused, SessionState::thinking, SessionState::exited});
    EXPECT_EQ(rowBadges(*popover), "NEEDS YOU,PAUSED,WORKING,WORKING");
    const auto* list = popover->findChild<QWidget*>("sessionsList");
    EXPECT_EQ(list->findChildren<QWidget*>("rowSeparator").size(), 3);
    EXPECT_EQ(text(*popover, "moreSessions"), "+1 more");
    const auto dots = list->findChildren<BrandDot*>("statusDot");
    ASSERT_EQ(dots.size(), 4);
    EXPECT_EQ(dots[0]->color(), Palette::attention());
    EXPECT_EQ(dots[1]->color(), Palette::paused());
    EXPECT_TRUE(dots[2]->live());  // running
    EXPECT_FALSE(dots[3]->live()); // thinking
    const auto tiles = list->findChildren<AgentLogoTile*>("logoTile");
    ASSERT_EQ(tiles.size(), 4);
    EXPECT_EQ(tiles[0]->tileSize(), 22);
    const auto folders = list->findChildren<QLabel*>("sessionFolder");
    EXPECT_EQ(folders[0]->text(), "project102");

    // A session that starts waiting moves ahead; a failed one reads IDLE.
    view.setSessionState(0, SessionState::failed);
    view.setSessionState(3, SessionState::exited);
    view.setSessionState(4, SessionState::exited);
    EXPECT_EQ(rowBadges(*popover), "NEEDS YOU,IDLE,IDLE");
    EXPECT_EQ(list->findChildren<QWidget*>("rowSeparator").size(), 2);
    EXPECT_EQ(list->findChild<QLabel*>("moreSessions"), nullptr);
    EXPECT_EQ(SessionsList::statusColor(SessionState::failed), Palette::muted());
}

TEST_F(PopoverTest, ConsentCardTextsEnableAndNotNow) {
    auto popover = makePopover();
    const auto& p = *popover;
    EXPECT_EQ(text(p, "consentTitle"), "Enable terminal control");
    EXPECT_EQ(text(p, "consentItem1Text"),
              "Adds a short block to your shell config (e.g. <b>.zshrc</b>) so running "
              "<b>claude / codex / opencode</b> auto-connects.");
    EXPECT_EQ(text(p, "consentItem2Text"),
              "Registers a <b>Claude Code hook</b> so prompts reach your phone as notifications.");
    EXPECT_EQ(
        text(p, "consentNote"),
        "Screens and transcripts go only to your paired phones, end-to-end encrypted. You can "
        "turn this off anytime in Settings.");
    EXPECT_EQ(text(p, "consentFootnote"), "After enabling, open a new terminal tab to activate.");
    child<QPushButton>(p, "enableButton")->click();
    EXPECT_EQ(view.terminalControlAsked, QList<bool>({true}));

    child<QPushButton>(p, "notNowButton")->click();
    EXPECT_FALSE(shown(p, "consentCard"));
    popover->show(); // next opening
    EXPECT_TRUE(popover->findChild<QWidget*>("consentCard")->isVisible());
    popover->hide();
}

TEST_F(PopoverTest, FooterMenuForgetAndQuit) {
    auto popover = makePopover();
    const auto& p = *popover;
    QMenu* menu = popover->sessionsMenu();
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "No active sessions");
    view.addSessions({SessionState::thinking, SessionState::waitingForInput});
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), "claude \u00B7 thinking");
    EXPECT_EQ(menu->actions()[1]->text(), "claude \u00B7 waitingForInput");
    EXPECT_EQ(PopoverFooter::menuEntrySymbol(SessionState::thinking), "circle");
    EXPECT_EQ(PopoverFooter::menuEntrySymbol(SessionState::waitingForInput), "bell.fill");
    EXPECT_EQ(PopoverFooter::menuEntrySymbol(SessionState::running), "circle.fill");

    // No paired phone: no device control.
    EXPECT_FALSE(shown(p, "deviceControl"));
    EXPECT_FALSE(shown(p, "forgetSpace"));
    view.changePairing(
        [](AgentView::Pairing& pairing) { pairing.pairedDevices = {QUuid::createUuid()}; });
    EXPECT_TRUE(shown(p, "deviceControl"));
    EXPECT_TRUE(shown(p, "forgetButton"));
    child<QToolButton>(p, "forgetButton")->click();
    EXPECT_TRUE(popover->confirmForget());
    EXPECT_TRUE(shown(p, "forgetConfirmation"));
    child<QToolButton>(p, "cancelForgetButton")->click();
    EXPECT_FALSE(popover->confirmForget());
    EXPECT_EQ(view.revokes, 0);
    child<QToolButton>(p, "forgetButton")->click();
    child<QToolButton>(p, "confirmForgetButton")->click();
    EXPECT_EQ(view.revokes, 1);
    EXPECT_FALSE(popover->confirmForget());
    EXPECT_FALSE(shown(p, "deviceControl"));

    auto* quit = child<QToolButton>(p, "quitButton");
    EXPECT_EQ(quit->toolTip(), "Quit Vantle");
    EXPECT_TRUE(quit->text().isEmpty());
    quit->click();
    EXPECT_EQ(view.quits, 1);
}

// The question says what it forgets, and a screen reader hears which phone
// each of its buttons is about.
TEST_F(PopoverTest, TheForgetQuestionNamesWhatItForgets) {
    struct Case {
        const char* intended;
        QStringList names;
        QString target;
    };
    const Case cases[] = {
        {"one named phone", {"Ana's phone"}, "\"Ana's phone\""},
        {"one phone paired before names were kept", {""}, "1 phone"},
        {"two phones", {"Ana's phone", "Bo"}, "2 phones"},
    };
    auto popover = makePopover();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intended);
        view.changePairing([&](AgentView::Pairing& pairing) {
            pairing.pairedDevices.clear();
            for (qsizetype i = 0; i < c.names.size(); ++i)
                pairing.pairedDevices.append(QUuid::createUuid());
            pairing.pairedNames = c.names;
        });
        child<QToolButton>(*popover, "forgetButton")->click();
        EXPECT_EQ(child<QToolButton>(*popover, "confirmForgetButton")->text(),
                  "Forget " + c.target + "?");
        const auto name = [&](const char* button) {
            return child<QToolButton>(*popover, button)->accessibleName();
        };
        EXPECT_EQ(name("forgetButton"), "Forget " + c.target);
        EXPECT_EQ(name("confirmForgetButton"), "Yes, forget " + c.target);
        EXPECT_EQ(name("cancelForgetButton"), "Cancel, keep " + c.target);
        child<QToolButton>(*popover, "cancelForgetButton")->click();
    }
    // A long name is cut in its middle, its quotes kept; the tooltip holds all of it.
    const QString longName(60, u'x');
    view.changePairing([&](AgentView::Pairing& pairing) {
        pairing.pairedDevices = {QUuid::createUuid()};
        pairing.pairedNames = {longName};
    });
    child<QToolButton>(*popover, "forgetButton")->click();
    const QString question = child<QToolButton>(*popover, "confirmForgetButton")->text();
    EXPECT_TRUE(question.startsWith("Forget \"x") && question.endsWith("x\"?"))
        << question.toStdString();
    EXPECT_TRUE(question.contains(QChar(0x2026)));
    // The row keeps every command whole within the popover's width.
    popover->show();
    const QWidget* footer = child<QWidget>(*popover, "footer");
    for (const QToolButton* button : footer->findChildren<QToolButton*>()) {
        if (!button->isVisibleTo(footer))
            continue;
        const QRect place(button->mapTo(footer, QPoint(0, 0)), button->size());
        EXPECT_TRUE(footer->rect().contains(place)) << button->objectName().toStdString();
        EXPECT_GE(button->width(), button->sizeHint().width())
            << button->objectName().toStdString();
    }
    popover->hide();
    EXPECT_TRUE(child<QToolButton>(*popover, "confirmForgetButton")->toolTip().contains(longName));
}

// Closing the popover, by a key or any other way, leaves no question open and
// no code shown for the next opening, in the popup and the window alike.
TEST_F(PopoverTest, AClosedPopoverOpensAgainOnTheSessionsWithNoQuestion) {
    view.changePairing(
        [](AgentView::Pairing& pairing) { pairing.pairedDevices = {QUuid::createUuid()}; });
    view.addSessions({SessionState::running});
    for (const bool standalone : {false, true}) {
        SCOPED_TRACE(standalone ? "window" : "popup");
        auto popover = makePopover();
        popover->setStandalone(standalone);
        popover->show();
        child<QToolButton>(*popover, "forgetButton")->click();
        popover->togglePairingCode();
        ASSERT_TRUE(popover->confirmForget() && popover->showPairingCode());
        popover->hide();
        popover->show();
        EXPECT_FALSE(popover->confirmForget());
        EXPECT_FALSE(popover->showPairingCode());
        EXPECT_TRUE(shown(*popover, "forgetButton"));
        EXPECT_FALSE(shown(*popover, "forgetConfirmation"));
        EXPECT_TRUE(shown(*popover, "sessionsList"));
        EXPECT_FALSE(shown(*popover, "pairingCodeCard"));
        EXPECT_EQ(view.revokes, 0);
        popover->hide();
    }
}

TEST_F(PopoverTest, SettingsLinksOpenTheWindowAndBringItForwardLater) {
    auto popover = makePopover();
    ScopedClock scoped(manualClock);
    ManualClock& clock = manualClock;
    child<QToolButton>(*popover, "settingsLink")->click();
    EXPECT_EQ(settingsOpened, 1);
    view.changeSessions([](AgentView::Sessions& sessions) { sessions.cmuxAccessDenied = true; });
    child<QPushButton>(*popover, "openSettingsButton")->click();
    EXPECT_EQ(settingsOpened, 2);
    EXPECT_GE(clock.pendingSleepers(), 2);
    clock.advance(Duration(MenuBarPopover::kBringToFrontMs));
}

TEST_F(PopoverTest, ApprovalCardNeverApprovesOnReturnAndButtonsActOnTheirRequest) {
    auto popover = makePopover();
    const AgentView::PairingRequest request{QUuid::createUuid(),
                                            "A phone with a very long name indeed", ""};
    view.setRequests({request});
    auto* approve = child<QPushButton>(*popover, "approveButton");
    auto* deny = child<QPushButton>(*popover, "denyButton");
    EXPECT_FALSE(approve->isDefault());
    EXPECT_FALSE(approve->autoDefault());
    EXPECT_TRUE(deny->isDefault());
    EXPECT_EQ(text(*popover, "approvalTitle"), "New device wants to pair");
    deny->click();
    EXPECT_EQ(view.denied, QList<QUuid>({request.id}));
    EXPECT_TRUE(view.approved.isEmpty());
    EXPECT_TRUE(view.pairing().requests.isEmpty());
    EXPECT_FALSE(shown(*popover, "approvalCards"));

    // Return on the popover presses the card's default button, outside a dialog too.
    view.setRequests({request});
    popover->show();
    QTest::keyClick(popover.get(), Qt::Key_Return);
    EXPECT_EQ(view.denied, QList<QUuid>({request.id, request.id}));
    EXPECT_TRUE(view.approved.isEmpty());
    EXPECT_TRUE(view.pairing().requests.isEmpty());
}

TEST_F(PopoverTest, OnASmallScreenThePopoverStaysOnScreenAndOffTheIconWithTheCardsScrolling) {
    view.addSessions({SessionState::running, SessionState::idle, SessionState::waitingForInput,
                      SessionState::paused, SessionState::thinking, SessionState::idle,
                      SessionState::editing});
    view.setRequests({{QUuid::createUuid(), "phone", ""}});
    auto popover = makePopover();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Tray icons at the top and at the bottom of the screen.
    const QRect icons[] = {QRect(screen.right() - 30, screen.top(), 24, 24),
                           QRect(screen.right() - 30, screen.bottom() - 24, 24, 24)};
    for (const QRect& icon : icons) {
        popover->toggleAt(icon);
        ASSERT_TRUE(popover->isVisible());
        const QRect placed = popover->frameGeometry();
        EXPECT_TRUE(screen.contains(placed)) << placed.y() << "+" << placed.height();
        EXPECT_FALSE(placed.intersects(icon));
        auto* body = child<QScrollArea>(*popover, "popoverBody");
        EXPECT_LT(body->height(), body->widget()->sizeHint().height());
        EXPECT_TRUE(shown(*popover, "footer"));
        popover->hide();
    }
}

// However far down the user scrolled, a card that comes and the card of a
// focused button show their tag and the phone's name, and the popover opens
// again on the cards; where a whole card does not fit, what shows runs from
// its tag down to its buttons.
TEST_F(PopoverTest, ACardThatCanBePressedShowsItsTagAndName) {
    view.addSessions({SessionState::running, SessionState::idle, SessionState::waitingForInput,
                      SessionState::paused, SessionState::thinking, SessionState::idle,
                      SessionState::editing});
    const AgentView::PairingRequest first{QUuid::createUuid(), "Ana's phone", "p4q7r-aaaaa"};
    const AgentView::PairingRequest second{QUuid::createUuid(), "Bo's phone", "z2m7a-bbbbb"};
    struct Case {
        const char* intended;
        bool wholeCard;
    };
    for (const Case c : {Case{"room for a whole card", true}, Case{"room for less", false}}) {
        SCOPED_TRACE(c.intended);
        view.setRequests({first});
        auto popover = makePopover();
        popover->setStandalone(true);
        popover->show();
        auto* body = child<QScrollArea>(*popover, "popoverBody");
        auto* card = popover->findChild<PairingApprovalCard*>();
        ASSERT_TRUE(QTest::qWaitFor([&] { return card->answerArea().height() > 0; }));
        popover->setBodyLimit(c.wholeCard ? card->height() + 20 : card->answerArea().height() + 10);
        ASSERT_TRUE(QTest::qWaitFor([&] { return body->verticalScrollBar()->maximum() > 0; }));
        // Whole in the body's view, as drawn.
        const auto inView = [&](const QWidget* widget) {
            return body->viewport()->rect().contains(
                QRect(widget->mapTo(body->viewport(), QPoint(0, 0)), widget->size()));
        };
        const auto cardOf = [&](const AgentView::PairingRequest& request) {
            for (auto* each : popover->findChildren<PairingApprovalCard*>())
                if (each->findChild<QLabel*>("approvalTag")->text() == "Tag " + request.tag)
                    return each;
            return static_cast<PairingApprovalCard*>(nullptr);
        };
        const auto readable = [&](const PairingApprovalCard* shown) {
            return inView(shown->findChild<QLabel*>("approvalTag")) &&
                   inView(shown->findChild<QWidget*>("approvalName")) &&
                   inView(shown->findChild<QPushButton*>("denyButton")) &&
                   inView(shown->findChild<QPushButton*>("approveButton")) &&
                   inView(shown) == c.wholeCard;
        };
        const auto toTheEnd = [&] {
            body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum());
            return !inView(popover->findChild<QLabel*>("approvalTag"));
        };

        ASSERT_TRUE(toTheEnd());
        view.changePairing([&](AgentView::Pairing& p) { p.requests.append(second); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return cardOf(second) && readable(cardOf(second)); }));

        for (const auto* request : {&first, &second})
            for (const char* button : {"denyButton", "approveButton"}) {
                SCOPED_TRACE(std::string(button) + " of " + request->tag.toStdString());
                ASSERT_TRUE(toTheEnd());
                popover->activateWindow();
                cardOf(*request)->findChild<QPushButton*>(button)->setFocus(Qt::TabFocusReason);
                EXPECT_TRUE(readable(cardOf(*request)));
            }

        ASSERT_TRUE(toTheEnd());
        popover->hide();
        popover->show();
        if (c.wholeCard) {
            EXPECT_EQ(body->verticalScrollBar()->value(), 0);
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return readable(cardOf(first)); }));
    }
}

TEST_F(PopoverTest, ColoursFollowTheAppearance) {
    AppearanceState::shared().setForced(Appearance::dark);
    auto popover = makePopover();
    popover->adjustSize();
    EXPECT_EQ(popover->grab().toImage().pixelColor(1, 1), QColor("#1D1B19"));
    AppearanceState::shared().setForced(Appearance::light);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(popover->grab().toImage().pixelColor(1, 1), QColor("#F4EEE0"));
    EXPECT_EQ(text(*popover, "statusText"), "Ready");
    AppearanceState::shared().setForced(std::nullopt);
}

// Two phones asking through the relay at once are both declined: the popover
// says so for a few seconds once it is seen, or until the notice is dismissed.
TEST_F(PopoverTest, CrossedRequestsAreSaidForAWhileOrUntilDismissed) {
    ScopedClock scoped(manualClock);
    auto popover = makePopover();
    EXPECT_FALSE(popover->crossedNoticeShown());
    // Come while the popover is closed, it waits to be seen.
    emit view.pairingRequestsCrossed();
    manualClock.advance(Duration(MenuBarPopover::kCrossedNoticeMs));
    EXPECT_TRUE(popover->crossedNoticeShown());
    popover->show();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(popover->crossedNoticeShown());
    manualClock.advance(Duration(MenuBarPopover::kCrossedNoticeMs));
    EXPECT_FALSE(popover->crossedNoticeShown());

    emit view.pairingRequestsCrossed();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(popover->crossedNoticeShown());
    EXPECT_TRUE(shown(*popover, "crossedDivider"));
    EXPECT_TRUE(text(*popover, "crossedNoticeLineText").contains("both were declined"));
    manualClock.advance(Duration(MenuBarPopover::kCrossedNoticeMs - 1));
    EXPECT_TRUE(popover->crossedNoticeShown());
    // A second crossing starts the time again.
    emit view.pairingRequestsCrossed();
    QCoreApplication::sendPostedEvents();
    manualClock.advance(Duration(MenuBarPopover::kCrossedNoticeMs - 1));
    EXPECT_TRUE(popover->crossedNoticeShown());
    manualClock.advance(Duration(1));
    EXPECT_FALSE(popover->crossedNoticeShown());

    emit view.pairingRequestsCrossed();
    child<QToolButton>(*popover, "dismissCrossedNotice")->click();
    EXPECT_FALSE(popover->crossedNoticeShown());
    view.changeRoutes([](AgentView::Routes&) {});
    EXPECT_FALSE(shown(*popover, "crossedDivider"));
    manualClock.advance(Duration(MenuBarPopover::kCrossedNoticeMs));
    EXPECT_FALSE(popover->crossedNoticeShown());
}

// A screen reader names every button, those that show a symbol alone too,
// and no two alike.
TEST_F(PopoverTest, EveryButtonHasAnAccessibleName) {
    view.setRequests({{QUuid::createUuid(), "phone", ""}});
    view.changePairing(
        [](AgentView::Pairing& pairing) { pairing.pairedDevices = {QUuid::createUuid()}; });
    auto popover = makePopover();
    emit view.pairingRequestsCrossed();
    popover->show();
    const auto names = [&] {
        QStringList unnamed;
        int named = 0;
        QStringList heard;
        for (QAbstractButton* button : popover->findChildren<QAbstractButton*>()) {
            if (!button->isVisibleTo(popover.get()))
                continue;
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
            const QString name = accessible ? accessible->text(QAccessible::Name).trimmed() : "";
            if (!name.isEmpty()) {
                ++named;
                heard << name;
            } else {
                unnamed << button->objectName();
            }
        }
        EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(", ").toStdString();
        // No two buttons sound alike.
        EXPECT_EQ(QSet<QString>(heard.begin(), heard.end()).size(), heard.size())
            << heard.join(", ").toStdString();
        return named;
    };
    EXPECT_GE(names(), 8);
    // The question has the row to itself, with quit.
    child<QToolButton>(*popover, "forgetButton")->click();
    EXPECT_FALSE(shown(*popover, "settingsLink"));
    EXPECT_FALSE(shown(*popover, "sessionsMenuButton"));
    EXPECT_GE(names(), 6);
    popover->togglePairingCode();
    names();
}

// The Forget question shortens a phone's name only as far as the row needs:
// what the row has left could not hold one more of the name's letters, and
// a name that fits is not shortened.
TEST_F(PopoverTest, TheForgetQuestionShortensANameOnlyAsFarAsTheRowNeeds) {
    struct Case {
        const char* intended;
        QString name;
        bool whole;
    };
    const Case cases[] = {
        {"a name that fits", "Ana's phone", true},
        {"a long name", "Ana's phone, the one in the blue case with the cracked screen!!", false},
        {"wide letters", QString(64, u'W'), false},
        {"narrow letters", QString(64, u'i'), false},
        // Shown as typed, not as a shortcut letter.
        {"an ampersand", "Ana & Bo", true},
        // Never cut inside a letter made of two characters.
        {"letters outside the basic plane", QString::fromUtf8("\U0001F4F1").repeated(32), false},
    };
    auto popover = makePopover();
    popover->show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intended);
        view.changePairing([&](AgentView::Pairing& pairing) {
            pairing.pairedDevices = {QUuid::createUuid()};
            pairing.pairedNames = {c.name};
        });
        if (!popover->confirmForget())
            child<QToolButton>(*popover, "forgetButton")->click();
        const ForgetRoom room = forgetRoom(*child<QWidget>(*popover, "footer"), c.name);
        EXPECT_GE(room.left, 0);
        const QString shown = QString(c.name).replace(u'&', QLatin1String("&&"));
        EXPECT_EQ(room.question == "Forget \"" + shown + "\"?", c.whole)
            << room.question.toStdString();
        EXPECT_EQ(QString::fromUtf8(room.question.toUtf8()), room.question);
        if (c.whole)
            continue;
        EXPECT_TRUE(room.question.contains(QChar(0x2026))) << room.question.toStdString();
        EXPECT_LT(room.left, room.widest) << room.question.toStdString();
    }
    popover->hide();
}

// The crossed-request notice's dismiss mark reads at 3:1 or more against the
// notice, as drawn, in light and dark.
TEST_F(PopoverTest, TheCrossedNoticeDismissMarkContrastsWithItsBackground) {
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(appearance == Appearance::dark ? "dark" : "light");
        AppearanceState::shared().setForced(appearance);
        auto popover = makePopover();
        emit view.pairingRequestsCrossed();
        popover->show();
        auto* dismiss = child<QToolButton>(*popover, "dismissCrossedNotice");
        const QRect place(dismiss->mapTo(popover.get(), QPoint(0, 0)), dismiss->size());
        const QImage drawn = popover->grab(place).toImage();
        // The strokes, not a stray pixel: as many pixels at 3:1 as the mark is wide.
        int strong = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                strong += contrast(drawn.pixelColor(x, y), Palette::background()) >= 3.0;
        EXPECT_GE(strong, dismiss->iconSize().width());
        popover->hide();
    }
    AppearanceState::shared().setForced(std::nullopt);
}
