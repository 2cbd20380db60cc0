#include "ui/agent_settings_view.h"

#include "platform/login_item.h"
#include "platform/wait_list.h"
#include "ui/menu_bar_popover.h"
#include "ui/palette.h"
#include "ui/symbols.h"
#include "ui_fixture.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTcpServer>
#include <QTest>

using namespace vantle;
using namespace vantle::test;

namespace {

class SettingsTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        makeCore();
        loginItem = std::make_unique<AutostartLoginItem>("/opt/vantle dir/bin/vantle-agent");
        view = std::make_unique<AgentSettingsView>(*core, controls, *loginItem);
    }
    std::unique_ptr<AutostartLoginItem> loginItem;
    std::unique_ptr<AgentSettingsView> view;
};

// Installers that take as long as the test says: each run waits for release().
class SlowInstallers final : public TerminalControlInstallers {
public:
    QCoro::Task<void> installWrapper() override { co_return; }
    QCoro::Task<void> installHooks(bool) override { co_await gate; }
    QCoro::Task<void> removeHooks() override { co_await gate; }
    void release() { gate.wakeAll(); }
    WaitList gate;
};

// An advertisement that fails as the DNS-SD library does without its daemon.
class FailingAdvertiser final : public ServiceAdvertiser {
public:
    void publish(const QString&, const QString&, const QString&, quint16) override {
        onFailed(QStringLiteral("avahi-daemon is not running or cannot be reached"));
    }
    void stop() override {}
};

} // namespace

// Why phones cannot reach or find this machine is shown in the popover's
// status and the settings window, with what the user can do.
TEST_F(UiTest, TheWindowsSayWhyPhonesCannotReachOrFindThisMachine) {
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::Any, 0));
    struct Case {
        const char* name;
        std::function<void(AgentCore::Options&)> adjust;
        QString settings; // the start of the settings window's line
        QString popover;  // the popover's line; empty: hidden
        QString status;
    };
    const QString cannotListen =
        QStringLiteral("cannot listen on port %1: Address already in use; trying again every "
                       "5 s. Stop the program that holds it, or stop this agent and start "
                       "vantle-agent with --port N to use another port")
            .arg(holder.serverPort());
    const Case cases[] = {
        {"taken port",
         [&](AgentCore::Options& options) { options.localPort = holder.serverPort(); },
         "C" + cannotListen.mid(1), cannotListen, "Not listening"},
        {"no advertisement",
         [](AgentCore::Options& options) {
             options.advertiser = [] { return std::make_unique<FailingAdvertiser>(); };
         },
         "Not advertised on the local network (avahi-daemon is not running or cannot be "
         "reached); phones can still connect to ",
         "", "Ready"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        makeCore(false, nullptr, test.adjust);
        AutostartLoginItem loginItem("/usr/bin/vantle-agent");
        AgentSettingsView settings(*core, controls, loginItem);
        MenuBarPopover popover(
            *core, controls, [] {}, [] {});
        ASSERT_TRUE(waitUntil([&] { return shown(settings, "localRouteProblems"); }));
        EXPECT_TRUE(text(settings, "localRouteProblems").startsWith(test.settings))
            << text(settings, "localRouteProblems").toStdString();
        EXPECT_EQ(text(popover, "statusProblem"), test.popover);
        EXPECT_EQ(shown(popover, "statusProblem"), !test.popover.isEmpty());
        EXPECT_EQ(text(popover, "statusText"), test.status);
        core.reset();
    }
}

// What cannot be kept across a restart is said in the Connection section too.
TEST_F(UiTest, TheSettingsWindowSaysWhatCannotBeKept) {
    makeCore(false);
    AutostartLoginItem loginItem("/usr/bin/vantle-agent");
    AgentSettingsView settings(*core, controls, loginItem);
    ASSERT_TRUE(waitUntil([&] { return inside().localServer().isListening(); }));
    EXPECT_FALSE(text(settings, "localRouteProblems").contains("keep"));
    inside().storageProblem.set("cannot keep the pairing (read-only file system): a paired phone "
                             "will need the code again after a restart");
    ASSERT_TRUE(waitUntil([&] { return shown(settings, "localRouteProblems"); }));
    EXPECT_TRUE(text(settings, "localRouteProblems")
                    .contains("Cannot keep the pairing (read-only file system): a paired phone "
                              "will need the code again after a restart"))
        << text(settings, "localRouteProblems").toStdString();
}

// The box shows what the user asked for while the installers run, through
// every redraw meanwhile, and what the switch achieved once they are done.
TEST_F(UiTest, TheTerminalControlBoxDoesNotFlipBackDuringASlowSwitch) {
    auto installers = std::make_shared<SlowInstallers>();
    makeCore(false, installers);
    CoreAgentControls real(*core);
    AutostartLoginItem loginItem("/usr/bin/vantle-agent");
    AgentSettingsView view(*core, real, loginItem);
    auto* box = child<QCheckBox>(view, "terminalControlToggle");
    for (const bool wanted : {true, false}) {
        SCOPED_TRACE(wanted);
        box->click();
        EXPECT_EQ(box->isChecked(), wanted);
        // A session coming meanwhile redraws the view; the flag is still the old one.
        addSessions({SessionState::running});
        EXPECT_NE(inside().terminalControlEnabled(), wanted);
        EXPECT_EQ(box->isChecked(), wanted);
        installers->release();
        ASSERT_TRUE(waitUntil([&] { return inside().terminalControlEnabled() == wanted; }));
        EXPECT_EQ(box->isChecked(), wanted);
        EXPECT_FALSE(real.terminalControlRequest().has_value());
    }
}

// A checked box carries a mark in a colour far from its fill, in light and
// dark, so on and off are not told apart by colour alone.
TEST_F(SettingsTest, ACheckedBoxCarriesATickInBothAppearances) {
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(int(appearance));
        AppearanceState::shared().setForced(appearance);
        auto* box = child<QCheckBox>(*view, "launchAtLoginToggle");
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
    auto* toggle = child<QCheckBox>(*view, "launchAtLoginToggle");
    EXPECT_FALSE(toggle->isChecked());
    toggle->click();
    const QString path = AutostartLoginItem::entryPath();
    EXPECT_TRUE(path.startsWith(QDir::homePath()));
    QFile entry(path);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("Exec=\"/opt/vantle dir/bin/vantle-agent\"\n"));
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
    auto* field = child<QLineEdit>(*view, "cmuxPassword");
    auto* save = child<QPushButton>(*view, "savePasswordButton");
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->placeholderText(), "Socket password (leave blank for open socket)");
    EXPECT_FALSE(save->isEnabled());
    field->setText("s3cret");
    EXPECT_TRUE(save->isEnabled());
    save->click();
    EXPECT_EQ(controls.passwordWrites, QStringList({"s3cret"}));
    EXPECT_TRUE(view->passwordSaved());
    EXPECT_TRUE(view->findChild<QWidget*>("passwordSavedMark")->isVisibleTo(view.get()));
    EXPECT_FALSE(save->isEnabled());

    // A second save a second later; the first reset still hides the mark at 2 s.
    clock.advance(Duration(1000));
    field->setText("");
    save->click();
    EXPECT_EQ(controls.password, "");
    clock.advance(Duration(1000));
    EXPECT_FALSE(view->passwordSaved());

    // Return in the field saves nothing.
    field->setText("other");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(controls.passwordWrites.size(), 2);
    // Each showing reloads the stored password into the field.
    view->show();
    EXPECT_EQ(field->text(), "");
    view->hide();
}

TEST_F(SettingsTest, TogglesRevokeAndCounts) {
    auto* terminal = child<QCheckBox>(*view, "terminalControlToggle");
    terminal->click();
    EXPECT_EQ(controls.enables, 1);
    EXPECT_FALSE(terminal->isChecked()); // follows the core's flag, which the double left off
    inside().terminalControlEnabled.set(true);
    EXPECT_TRUE(terminal->isChecked());
    terminal->click();
    EXPECT_EQ(controls.disables, 1);

    child<QCheckBox>(*view, "keepAwakeToggle")->click();
    EXPECT_EQ(controls.keepAwake, QList<bool>({true}));

    controls.paired = {QUuid::createUuid()};
    child<QPushButton>(*view, "revokeAllButton")->click();
    EXPECT_EQ(controls.revokes, 1);

    addSessions({SessionState::idle, SessionState::paused, SessionState::exited});
    EXPECT_EQ(text(*view, "activeSessions"), "2");
    inside().authenticatedClients.set({QUuid::createUuid()});
    EXPECT_EQ(text(*view, "connectedDevices"), "1");
    EXPECT_TRUE(text(*view, "version").contains(" (build "));
    EXPECT_EQ(text(*view, "cmuxStatusText"),
              QFile::exists("/tmp/cmux.sock") ? "Connected" : "cmux not running");

    const QByteArray key(32, '\x07');
    const QString shortKey = AgentSettingsView::shortPublicKey(key);
    EXPECT_EQ(shortKey.size(), 25);
    EXPECT_TRUE(shortKey.endsWith(QChar(0x2026)));
    EXPECT_EQ(view->size(), QSize(520, 480));
}

TEST_F(SettingsTest, TextsRenderTheirMarkupAndSayWhatTerminalControlCouldNotInstall) {
    // No literal backticks or asterisks, and a group title's weight stays in the title.
    const QString help = text(*view, "terminalControlHelp");
    EXPECT_TRUE(help.contains("<code>ptw</code>")) << help.toStdString();
    EXPECT_FALSE(help.contains('`'));
    EXPECT_EQ(child<QPushButton>(*view, "savePasswordButton")->font().weight(), QFont::Normal);
    EXPECT_EQ(child<QCheckBox>(*view, "keepAwakeToggle")->text(),
              "Keep this computer awake (Ardenta)");
    // What holds on Linux: the lid is logind's, whatever keeps the machine awake.
    const QString lid = text(*view, "keepAwakeHelp");
    EXPECT_TRUE(lid.contains("logind")) << lid.toStdString();
    EXPECT_FALSE(lid.contains("plugged into a display")) << lid.toStdString();

    EXPECT_FALSE(shown(*view, "installProblems"));
    controls.problems = "no python3 for the hook script";
    emit controls.installProblemsChanged();
    EXPECT_TRUE(shown(*view, "installProblems"));
    EXPECT_EQ(text(*view, "installProblems"), "Not fully set up: no python3 for the hook script");
}
