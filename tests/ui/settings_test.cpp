#include "ui/agent_settings_view.h"

#include "platform/login_item.h"
#include "text_room.h"
#include "ui/fonts.h"
#include "ui/menu_bar_popover.h"
#include "ui/palette.h"
#include "ui/symbols.h"
#include "ui_fixture.h"

#include <QAccessible>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStyleOptionButton>
#include <QTest>

using namespace vantle;
using namespace vantle::test;

namespace {

class SettingsTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        loginItem = std::make_unique<AutostartLoginItem>("/opt/vantle dir/bin/vantle-agent");
        settings = std::make_unique<AgentSettingsView>(view, *loginItem);
    }
    std::unique_ptr<AutostartLoginItem> loginItem;
    std::unique_ptr<AgentSettingsView> settings;
};

} // namespace

// Why phones cannot reach or find this machine is shown in the popover's
// status and the settings window, with what the user can do.
TEST_F(UiTest, TheWindowsSayWhyPhonesCannotReachOrFindThisMachine) {
    struct Case {
        const char* name;
        std::function<void(AgentView::Routes&)> adjust;
        QString settings; // the settings window's line
        QString popover;  // the popover's line; empty: hidden
        QString status;
    };
    const QString cannotListen =
        QStringLiteral("cannot listen on port 7878: Address already in use; trying again every "
                       "5 s. Stop the program that holds it, or stop this agent and start "
                       "vantle-agent with --port N to use another port");
    const QString notAdvertised =
        QStringLiteral("not advertised on the local network (avahi-daemon is not running or "
                       "cannot be reached); phones can still connect to 10.0.0.2 on port 7878");
    const Case cases[] = {
        {"taken port",
         [&](AgentView::Routes& routes) {
             routes.port = 0;
             routes.failedPort = 7878;
             routes.listenProblem = cannotListen;
         },
         "C" + cannotListen.mid(1), cannotListen, "Not listening"},
        {"no advertisement",
         [&](AgentView::Routes& routes) { routes.advertisementProblem = notAdvertised; },
         "N" + notAdvertised.mid(1), "", "Ready"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        FakeAgentView agent;
        AutostartLoginItem loginItem("/usr/bin/vantle-agent");
        AgentSettingsView settings(agent, loginItem);
        MenuBarPopover popover(agent, [] {});
        EXPECT_FALSE(shown(settings, "localRouteProblems"));
        agent.changeRoutes(test.adjust);
        EXPECT_TRUE(shown(settings, "localRouteProblems"));
        EXPECT_EQ(text(settings, "localRouteProblems"), test.settings);
        EXPECT_EQ(text(popover, "statusProblem"), test.popover);
        EXPECT_EQ(shown(popover, "statusProblem"), !test.popover.isEmpty());
        EXPECT_EQ(text(popover, "statusText"), test.status);
    }
}

// What cannot be kept across a restart is said in the Connection section too.
TEST_F(UiTest, TheSettingsWindowSaysWhatCannotBeKept) {
    AutostartLoginItem loginItem("/usr/bin/vantle-agent");
    AgentSettingsView settings(view, loginItem);
    EXPECT_FALSE(text(settings, "localRouteProblems").contains("keep"));
    view.changeRoutes([](AgentView::Routes& routes) {
        routes.relayProblem = "the relay is off: ws://relay.example is not encrypted";
        routes.storageProblem = "cannot keep the pairing (read-only file system): a paired phone "
                                "will need the code again after a restart";
    });
    ASSERT_TRUE(shown(settings, "localRouteProblems"));
    EXPECT_EQ(text(settings, "localRouteProblems"),
              "The relay is off: ws://relay.example is not encrypted\n"
              "Cannot keep the pairing (read-only file system): a paired phone "
              "will need the code again after a restart");
}

// The box shows what the view says the switch is (the request while one
// runs), through every redraw meanwhile; a click only asks.
TEST_F(UiTest, TheTerminalControlBoxDoesNotFlipBackDuringASlowSwitch) {
    AutostartLoginItem loginItem("/usr/bin/vantle-agent");
    AgentSettingsView settings(view, loginItem);
    auto* box = child<QCheckBox>(settings, "terminalControlToggle");
    QList<bool> asked;
    for (const bool wanted : {true, false}) {
        SCOPED_TRACE(wanted);
        box->click();
        asked.append(wanted);
        EXPECT_EQ(view.terminalControlAsked, asked);
        // What the view says while the request runs.
        view.changeSettings([&](AgentView::Settings& s) { s.terminalControl = wanted; });
        EXPECT_EQ(box->isChecked(), wanted);
        // A session coming meanwhile redraws the window.
        view.addSessions({SessionState::running});
        EXPECT_EQ(box->isChecked(), wanted);
    }
}

// A checked box carries a mark in a colour far from its fill, in light and
// dark, so on and off are not told apart by colour alone.
TEST_F(SettingsTest, ACheckedBoxCarriesATickInBothAppearances) {
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(int(appearance));
        AppearanceState::shared().setForced(appearance);
        auto* box = child<QCheckBox>(*settings, "launchAtLoginToggle");
        const auto markPixels = [&](bool checked) {
            box->setChecked(checked);
            box->resize(box->sizeHint());
            const QImage shot = box->grab().toImage();
            QStyleOptionButton option;
            option.initFrom(box);
            const QRect indicator =
                box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
            // The fill is the colour in the indicator's middle row at its left inner edge.
            const QRect inner = indicator.adjusted(2, 2, -2, -2);
            const QColor fill = shot.pixelColor(inner.left(), inner.center().y());
            int far = 0;
            for (int y = inner.top(); y <= inner.bottom(); ++y)
                for (int x = inner.left(); x <= inner.right(); ++x) {
                    const QColor pixel = shot.pixelColor(x, y);
                    const int distance = std::abs(pixel.red() - fill.red()) +
                                         std::abs(pixel.green() - fill.green()) +
                                         std::abs(pixel.blue() - fill.blue());
                    far += distance > 150 ? 1 : 0;
                }
            return far;
        };
        EXPECT_EQ(markPixels(false), 0);
        EXPECT_GE(markPixels(true), 8);
    }
    AppearanceState::shared().setForced(std::nullopt);
}

TEST_F(SettingsTest, LaunchAtLoginWritesAndRemovesTheAutostartEntry) {
    auto* toggle = child<QCheckBox>(*settings, "launchAtLoginToggle");
    EXPECT_FALSE(toggle->isChecked());
    toggle->click();
    const QString path = AutostartLoginItem::entryPath();
    EXPECT_TRUE(path.startsWith(QDir::homePath()));
    QFile entry(path);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("Exec=\"/opt/vantle dir/bin/vantle-agent\"\n"));
    // The icon by the name the installed desktop entry gives it, an icon the
    // install places.
    const QString iconLine = "\nIcon=" + QLatin1String(AutostartLoginItem::kIconName) + "\n";
    EXPECT_TRUE(text.contains(iconLine.toUtf8())) << text.toStdString();
    QFile installed(QStringLiteral(VANTLE_SOURCE_DIR "/contrib/app.vantle.agent.desktop.in"));
    ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(installed.readAll()).contains(iconLine));
    EXPECT_TRUE(QFile::exists(QStringLiteral(VANTLE_SOURCE_DIR "/contrib/") +
                              AutostartLoginItem::kIconName + ".png"));
    EXPECT_EQ(QFile::permissions(path) & QFileDevice::WriteOther, 0);
    EXPECT_TRUE(toggle->isChecked());
    toggle->click();
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(toggle->isChecked());

    // A path that desktop-entry quoting would have to escape is refused; the toggle stays off.
    AutostartLoginItem odd("/tmp/a\"b$c");
    EXPECT_FALSE(odd.registerItem());
    EXPECT_EQ(odd.status(), LoginItem::Status::notRegistered);
}

TEST_F(SettingsTest, CmuxPasswordSaveIsEnabledOnlyForAChangeAndTheMarkHidesAfterTwoSeconds) {
    ScopedClock scoped(manualClock);
    ManualClock& clock = manualClock;
    auto* field = child<QLineEdit>(*settings, "cmuxPassword");
    auto* save = child<QPushButton>(*settings, "savePasswordButton");
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->placeholderText(), "Socket password (leave blank for open socket)");
    EXPECT_FALSE(save->isEnabled());
    field->setText("s3cret");
    EXPECT_TRUE(save->isEnabled());
    save->click();
    EXPECT_EQ(view.passwordWrites, QStringList({"s3cret"}));
    EXPECT_TRUE(settings->passwordSaved());
    EXPECT_TRUE(settings->findChild<QWidget*>("passwordSavedMark")->isVisibleTo(settings.get()));
    EXPECT_FALSE(save->isEnabled());

    // A second save a second later; the first reset still hides the mark at 2 s.
    clock.advance(Duration(1000));
    field->setText("");
    save->click();
    EXPECT_EQ(view.settings().cmuxPassword, "");
    clock.advance(Duration(1000));
    EXPECT_FALSE(settings->passwordSaved());

    // Return in the field presses "Save"; with nothing changed there is nothing to save.
    field->setText("other");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(view.passwordWrites, QStringList({"s3cret", "", "other"}));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(view.passwordWrites.size(), 3);
    // Each showing reloads the stored password into the field.
    field->setText("unsaved");
    settings->show();
    EXPECT_EQ(field->text(), "other");
    settings->hide();
}

TEST_F(SettingsTest, TogglesRevokeAndCounts) {
    auto* terminal = child<QCheckBox>(*settings, "terminalControlToggle");
    terminal->click();
    EXPECT_EQ(view.terminalControlAsked, QList<bool>({true}));
    EXPECT_FALSE(terminal->isChecked()); // follows the view, which the double left off
    view.changeSettings([](AgentView::Settings& s) { s.terminalControl = true; });
    EXPECT_TRUE(terminal->isChecked());
    terminal->click();
    EXPECT_EQ(view.terminalControlAsked, QList<bool>({true, false}));

    child<QCheckBox>(*settings, "keepAwakeToggle")->click();
    EXPECT_EQ(view.keepAwake, QList<bool>({true}));
    EXPECT_FALSE(child<QCheckBox>(*settings, "keepAwakeToggle")->isChecked());
    view.changeSettings([](AgentView::Settings& s) { s.keepAwake = true; });
    EXPECT_TRUE(child<QCheckBox>(*settings, "keepAwakeToggle")->isChecked());

    // Revoking asks first; Cancel keeps the phones, the second answer revokes.
    view.pairingNow.pairedDevices = {QUuid::createUuid()};
    for (const char* answer : {"cancelRevokeButton", "confirmRevokeButton"}) {
        SCOPED_TRACE(answer);
        child<QPushButton>(*settings, "revokeAllButton")->click();
        EXPECT_EQ(view.revokes, 0);
        EXPECT_TRUE(settings->revokeAsked());
        EXPECT_FALSE(shown(*settings, "revokeAllButton"));
        child<QPushButton>(*settings, answer)->click();
        EXPECT_FALSE(settings->revokeAsked());
        EXPECT_TRUE(shown(*settings, "revokeAllButton"));
    }
    EXPECT_EQ(view.revokes, 1);

    view.addSessions({SessionState::idle, SessionState::paused, SessionState::exited});
    EXPECT_EQ(text(*settings, "activeSessions"), "2");
    view.changeRoutes([](AgentView::Routes& routes) { routes.connectedPhones = 1; });
    EXPECT_EQ(text(*settings, "connectedDevices"), "1");
    EXPECT_EQ(text(*settings, "version"), "1.2.3 (build 45)");
    EXPECT_EQ(text(*settings, "deviceID"),
              view.machineNow.deviceID.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(text(*settings, "publicKey"),
              AgentSettingsView::shortPublicKey(view.machineNow.publicKey));
    // Whether cmux runs is the view's to say, not a file the window looks at.
    for (const bool found : {true, false}) {
        view.changeSessions(
            [&](AgentView::Sessions& sessions) { sessions.cmuxSocketFound = found; });
        EXPECT_EQ(text(*settings, "cmuxStatusText"), found ? "Connected" : "cmux not running");
    }

    const QByteArray key(32, '\x07');
    const QString shortKey = AgentSettingsView::shortPublicKey(key);
    EXPECT_EQ(shortKey.size(), 25);
    EXPECT_TRUE(shortKey.endsWith(QChar(0x2026)));
}

TEST_F(SettingsTest, TextsRenderTheirMarkupAndSayWhatTerminalControlCouldNotInstall) {
    // No literal backticks or asterisks, and a group title's weight stays in the title.
    const QString help = text(*settings, "terminalControlHelp");
    EXPECT_TRUE(help.contains("<code>ptw</code>")) << help.toStdString();
    EXPECT_FALSE(help.contains('`'));
    EXPECT_EQ(child<QPushButton>(*settings, "savePasswordButton")->font().weight(), QFont::Normal);
    EXPECT_EQ(child<QCheckBox>(*settings, "keepAwakeToggle")->text(),
              "Keep this computer awake (Ardenta)");
    // What holds on Linux: the lid is logind's, whatever keeps the machine awake.
    const QString lid = text(*settings, "keepAwakeHelp");
    EXPECT_TRUE(lid.contains("logind")) << lid.toStdString();
    EXPECT_FALSE(lid.contains("plugged into a display")) << lid.toStdString();

    EXPECT_FALSE(shown(*settings, "installProblems"));
    view.changeSettings(
        [](AgentView::Settings& s) { s.installProblems = "no python3 for the hook script"; });
    EXPECT_TRUE(shown(*settings, "installProblems"));
    EXPECT_EQ(text(*settings, "installProblems"),
              "Not fully set up: no python3 for the hook script");
}

// Closing the window leaves no question open; every opening starts at the top
// on the device id, whatever was used last.
TEST_F(SettingsTest, EachOpeningStartsOnTheDeviceIDWithNoQuestionOpen) {
    view.pairingNow.pairedDevices = {QUuid::createUuid()};
    settings->show();
    auto* scroll = child<QScrollArea>(*settings, "settingsScroll");
    EXPECT_EQ(settings->focusWidget(), child<QWidget>(*settings, "deviceID"));
    auto* revoke = child<QPushButton>(*settings, "revokeAllButton");
    revoke->setFocus();
    revoke->click();
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    ASSERT_TRUE(settings->revokeAsked());
    settings->close();
    settings->show();
    EXPECT_FALSE(settings->revokeAsked());
    EXPECT_TRUE(shown(*settings, "revokeAllButton"));
    EXPECT_EQ(settings->focusWidget(), child<QWidget>(*settings, "deviceID"));
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
    EXPECT_EQ(view.revokes, 0);
    settings->hide();
}

// The text grows with the desktop's font, never below the sizes drawn; the
// window grows with it, yet stays within the screen, scrolling the rest.
TEST_F(UiTest, TheSettingsWindowFollowsTheDesktopFontWithinTheScreen) {
    const QFont desktop = QGuiApplication::font();
    struct Case {
        const char* intended;
        QFont font;
        qreal scale;
    };
    QFont small = desktop;
    small.setPointSizeF(7);
    QFont usual = desktop;
    usual.setPointSizeF(9.75);
    QFont large = desktop;
    large.setPointSizeF(19.5);
    QFont largeInPixels = desktop;
    largeInPixels.setPixelSize(26);
    const Case cases[] = {
        {"a small desktop font draws no smaller", small, 1.0},
        {"the body size at 96 dpi", usual, 1.0},
        {"twice the body size", large, 2.0},
        {"a size given in pixels", largeInPixels, 2.0},
    };
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intended);
        QGuiApplication::setFont(c.font);
        EXPECT_DOUBLE_EQ(desktopFontScale(), c.scale);
        EXPECT_DOUBLE_EQ(systemFont(13).pointSizeF(), 9.75 * c.scale);
        EXPECT_EQ(MenuBarPopover::contentWidth(), qRound(MenuBarPopover::kWidth * c.scale));
        AutostartLoginItem loginItem("/usr/bin/vantle-agent");
        AgentSettingsView window(view, loginItem);
        window.show();
        EXPECT_TRUE(screen.contains(window.geometry())) << window.width() << "x" << window.height();
        EXPECT_GE(window.width(), std::min(qRound(AgentSettingsView::kDesignedWidth * c.scale),
                                           screen.width() - 48));
        // Taller than the screen: the rest scrolls.
        EXPECT_GT(child<QScrollArea>(window, "settingsScroll")->verticalScrollBar()->maximum(), 0);
        window.hide();
    }
    QGuiApplication::setFont(desktop);
}

namespace {

// The colour of the most opaque pixel `widget` draws over nothing: its ink.
QColor ink(QWidget* widget) {
    const QImage drawn = widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QColor strongest(Qt::transparent);
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            if (const QColor pixel = drawn.pixelColor(x, y); pixel.alpha() > strongest.alpha())
                strongest = pixel;
    return strongest;
}

} // namespace

// Each text is drawn in the colour it is meant to have, in light and dark:
// the warnings in the attention colour, the help in the secondary one; the
// palette says so and the pixels drawn agree.
TEST_F(SettingsTest, TextsAreDrawnInTheirDesignedColoursInBothAppearances) {
    view.changeRoutes([](AgentView::Routes& routes) {
        routes.advertisementProblem = "not advertised on the local network (avahi-daemon is not "
                                      "running or cannot be reached)";
    });
    view.changeSettings(
        [](AgentView::Settings& s) { s.installProblems = "no python3 for the hook script"; });
    struct Case {
        const char* name;
        QColor (*designed)();
    };
    const Case cases[] = {
        {"localRouteProblems", Palette::attention},
        {"installProblems", Palette::attention},
        {"cmuxHelpOpen", Palette::secondaryText},
        {"cmuxHelpPassword", Palette::secondaryText},
        {"terminalControlHelp", Palette::secondaryText},
        {"keepAwakeHelp", Palette::secondaryText},
        {"cmuxHelpTitle", Palette::text},
        {"deviceID", Palette::text},
    };
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(appearance == Appearance::dark ? "dark" : "light");
        AppearanceState::shared().setForced(appearance);
        settings->show();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            auto* label = child<QLabel>(*settings, c.name);
            ASSERT_TRUE(label->isVisible());
            EXPECT_EQ(label->palette().color(QPalette::WindowText).name().toStdString(),
                      c.designed().name().toStdString());
            const QColor drawn = ink(label);
            EXPECT_GE(drawn.alpha(), 200);
            const QColor designed = c.designed();
            EXPECT_LE(std::abs(drawn.red() - designed.red()) +
                          std::abs(drawn.green() - designed.green()) +
                          std::abs(drawn.blue() - designed.blue()),
                      12)
                << qPrintable(drawn.name()) << " drawn, " << qPrintable(designed.name())
                << " designed";
        }
        settings->hide();
    }
    AppearanceState::shared().setForced(std::nullopt);
}

// A screen reader names each control by its own words, never by the title
// of the section it is in; a row's value is named by the row's label.
TEST_F(SettingsTest, EveryFieldIsNamedByItsOwnLabel) {
    settings->show();
    const QHash<QString, QString> expected = {
        {"deviceID", "Device ID"},
        {"cmuxPassword", "Socket password"},
        {"savePasswordButton", "Save socket password"},
        {"terminalControlToggle", "Enable terminal control"},
        {"keepAwakeToggle", "Keep this computer awake (Ardenta)"},
        {"launchAtLoginToggle", "Launch at Login"},
        {"revokeAllButton", "Revoke All Paired Devices"},
    };
    QSet<QString> titles;
    for (const QGroupBox* box : settings->findChildren<QGroupBox*>())
        titles.insert(box->title());
    QStringList reached;
    for (QWidget* widget : settings->findChildren<QWidget*>()) {
        if (!(widget->focusPolicy() & Qt::TabFocus) || !widget->isVisibleTo(settings.get()))
            continue;
        SCOPED_TRACE(widget->objectName().toStdString());
        reached << widget->objectName();
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(accessible, nullptr);
        const QString name = accessible->text(QAccessible::Name);
        EXPECT_FALSE(name.trimmed().isEmpty());
        EXPECT_FALSE(titles.contains(name)) << name.toStdString();
        if (expected.contains(widget->objectName())) {
            EXPECT_EQ(name, expected.value(widget->objectName()));
        }
    }
    for (const QString& control : expected.keys())
        EXPECT_TRUE(reached.contains(control)) << control.toStdString();
    // The device id's row label labels it, and the id itself is read after its name.
    QAccessibleInterface* id =
        QAccessible::queryAccessibleInterface(child<QWidget>(*settings, "deviceID"));
    bool labelled = false;
    for (const auto& [other, relation] : id->relations(QAccessible::Label))
        labelled = labelled || other->text(QAccessible::Name) == "Device ID";
    EXPECT_TRUE(labelled);
    EXPECT_EQ(id->text(QAccessible::Description), text(*settings, "deviceID"));
    settings->hide();
}

// The password field's placeholder shows whole at the size the window opens
// with (the display tests try small scaled screens).
TEST_F(SettingsTest, ThePlaceholderShowsWhole) {
    settings->show();
    const auto* field = child<QLineEdit>(*settings, "cmuxPassword");
    EXPECT_TRUE(placeholderWhole(*field))
        << lineEditTextWidth(*field) << " for "
        << field->fontMetrics().horizontalAdvance(field->placeholderText());
    settings->hide();
}

// Revoking says that it was done, beside the button and to a screen reader
// on the button the focus goes back to; a cancelled question and the next
// opening say nothing.
TEST_F(SettingsTest, RevokeAllSaysThatItActed) {
    view.pairingNow.pairedDevices = {QUuid::createUuid()};
    settings->show();
    auto* revoke = child<QPushButton>(*settings, "revokeAllButton");
    const auto heard = [&] {
        return QAccessible::queryAccessibleInterface(revoke)->text(QAccessible::Description);
    };
    struct Case {
        const char* answer;
        bool said;
    };
    for (const Case c : {Case{"cancelRevokeButton", false}, Case{"confirmRevokeButton", true}}) {
        SCOPED_TRACE(c.answer);
        revoke->click();
        EXPECT_FALSE(shown(*settings, "revokeDone"));
        child<QPushButton>(*settings, c.answer)->click();
        EXPECT_EQ(shown(*settings, "revokeDone"), c.said);
        EXPECT_EQ(heard(), c.said ? QString(AgentSettingsView::kRevokedText) : QString());
        EXPECT_EQ(settings->focusWidget(), revoke);
    }
    EXPECT_EQ(text(*settings, "revokeDoneText"), AgentSettingsView::kRevokedText);
    EXPECT_EQ(view.revokes, 1);
    settings->close();
    settings->show();
    EXPECT_FALSE(shown(*settings, "revokeDone"));
    EXPECT_TRUE(heard().isEmpty());
    settings->hide();
}
