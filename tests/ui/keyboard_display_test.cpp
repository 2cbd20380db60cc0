// The windows on a real X display, driven with real key presses (xdotool):
// the popover's Tab order follows the screen with the approval card first,
// every stop shows that it has the focus and is scrolled into view, Return on
// the card denies, no answer to Forget leaves the focus where Return quits,
// and the window hides with Escape and Ctrl+W; the settings window closes
// with them too, starts on its first control, asks before revoking, takes
// Return on its buttons, and its device id can be selected from the keyboard.
// Under a window manager the settings window opens with all of its frame on
// the screen.
#include "support/display_input.h"
#include "support/temp_home.h"
#include "support/wait_limit.h"
#include "support/xvfb.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

using namespace vantle::test;

namespace {

struct Stop {
    QString window;
    QString name;
    int y = 0;
    bool marked = false;
    bool seen = false;
    bool onScreen = false;
};

class KeyboardDisplayTest : public TempHomeTest {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "the X client libraries are not clean under the sanitizers";
#endif
        for (const char* tool : {"Xvfb", "xdotool"})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh)";
    }
    // The probe on a screen of `size`, with `variables` added to its
    // environment; with `windowManager` (a program and its arguments), under
    // it, framing the windows.
    void start(const QString& size = QStringLiteral("1024x768"),
               const QList<QPair<QString, QString>>& variables = {},
               const QStringList& windowManager = {}) {
        display = startXvfb(xvfb, size);
        ASSERT_FALSE(display.isEmpty());
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", display);
        environment.remove("QT_QPA_PLATFORM");
        environment.remove("QT_QPA_PLATFORMTHEME");
        environment.remove("QT_SCALE_FACTOR");
        if (!windowManager.isEmpty()) {
            // Fluxbox sets its style's wallpaper on a first start and, without
            // an image viewer, says so in a window that takes the keyboard.
            if (windowManager.first() == "fluxbox") {
                const QString folder = QDir::homePath() + "/.fluxbox";
                QDir().mkpath(folder);
                QFile overlay(folder + "/overlay");
                ASSERT_TRUE(overlay.open(QIODevice::WriteOnly));
                overlay.write("background: none\n");
            }
            // No session bus (the test's environment has none), no session manager.
            manager.setProcessEnvironment(environment);
            manager.start(windowManager.first(), windowManager.mid(1));
            ASSERT_TRUE(manager.waitForStarted(10000));
            // Ready once it names itself on the root window.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return xtool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"})
                        .contains("window id");
                },
                int(kWaitLimit.count())))
                << manager.readAllStandardError().toStdString();
        }
        QProcessEnvironment probeEnvironment = environment;
        for (const auto& [name, value] : variables)
            probeEnvironment.insert(name, value);
        probe.setProcessEnvironment(probeEnvironment);
        probe.start(UI_KEYBOARD_PROBE_PATH, {});
        ASSERT_TRUE(probe.waitForStarted(10000));
        ASSERT_TRUE(lineAfter(0, [](const QString& l) { return l == "ready"; }))
            << probe.readAllStandardError().toStdString();
        ASSERT_TRUE(inputIsFree(display, {&probe, &manager}));
    }
    void TearDown() override {
        if (probe.state() != QProcess::NotRunning) {
            command("quit");
            if (!probe.waitForFinished(10000)) {
                probe.kill();
                probe.waitForFinished(5000);
            }
        }
        if (manager.state() != QProcess::NotRunning) {
            manager.terminate();
            if (!manager.waitForFinished(10000)) {
                manager.kill();
                manager.waitForFinished(5000);
            }
        }
        xvfb.terminate();
        xvfb.waitForFinished(10000);
    }

    void command(const char* line) {
        probe.write(QByteArray(line) + "\n");
        probe.waitForBytesWritten(5000);
    }
    // The first line from index `from` on that `wanted` accepts; its index.
    std::optional<qsizetype> lineAfter(qsizetype from,
                                       const std::function<bool(const QString&)>& wanted) {
        std::optional<qsizetype> found;
        (void)QTest::qWaitFor(
            [&] {
                while (probe.canReadLine())
                    lines.append(QString::fromUtf8(probe.readLine()).trimmed());
                for (qsizetype i = from; i < lines.size(); ++i)
                    if (wanted(lines[i])) {
                        found = i;
                        return true;
                    }
                return probe.state() == QProcess::NotRunning || inputTaken;
            },
            int(kWaitLimit.count()));
        return found;
    }
    QString xtool(const QString& program, const QStringList& args) {
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start(program, args);
        if (!tool.waitForFinished(10000)) {
            tool.kill();
            tool.waitForFinished(5000);
        }
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }
    // Runs xdotool; a key press or a focus change while a window of another
    // program holds the input fails the test at once, with what holds it,
    // and is not made. The window manager's frames are the test's own.
    QString xdotool(const QStringList& args) {
        static const QStringList kInput{"key", "type", "windowfocus", "mousemove", "click"};
        if (kInput.contains(args.value(0))) {
            if (!inputTaken) {
                const ::testing::AssertionResult free = inputIsFree(display, {&probe, &manager});
                inputTaken = !free;
                EXPECT_TRUE(free);
            }
            if (inputTaken)
                return {};
        }
        return xtool("xdotool", args);
    }
    // Where the X server has the window `id`, in the screen's pixels.
    std::optional<QRect> xGeometry(const QString& id) {
        const QString info = xtool("xwininfo", {"-id", id});
        const auto number = [&](const char* field) {
            const auto match =
                QRegularExpression(QStringLiteral("%1:\\s*(-?\\d+)").arg(QLatin1String(field)))
                    .match(info);
            return match.hasMatch() ? std::optional<int>(match.captured(1).toInt()) : std::nullopt;
        };
        const auto x = number("Absolute upper-left X"), y = number("Absolute upper-left Y");
        const auto width = number("Width"), height = number("Height");
        if (!x || !y || !width || !height)
            return std::nullopt;
        return QRect(*x, *y, *width, *height);
    }
    // The window titled `title` and the frame around it: its ancestor that
    // is a child of the root window (itself when nothing framed it).
    std::optional<std::pair<QRect, QRect>> windowAndFrame(const QString& title) {
        const QString id =
            xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"}).section('\n', 0, 0);
        if (id.isEmpty())
            return std::nullopt;
        const QRegularExpression parent(
            QStringLiteral("Parent window id: (0x[0-9a-f]+)( \\(the root window\\))?"));
        QString top = QStringLiteral("0x%1").arg(id.toULongLong(), 0, 16);
        for (int depth = 0; depth < 8; ++depth) {
            const auto match = parent.match(xtool("xwininfo", {"-tree", "-id", top}));
            if (!match.hasMatch())
                return std::nullopt;
            if (!match.captured(2).isEmpty())
                break;
            top = match.captured(1);
        }
        const auto window = xGeometry(id);
        const auto frame = xGeometry(top);
        if (!window || !frame)
            return std::nullopt;
        return std::pair(*window, *frame);
    }
    // Gives the named window the keyboard (there is no window manager).
    bool focusWindow(const QString& title) {
        const QString id =
            xdotool({"search", "--sync", "--onlyvisible", "--name", "^" + title + "$"})
                .section('\n', 0, 0);
        if (id.isEmpty())
            return false;
        xdotool({"windowfocus", "--sync", id});
        return true;
    }
    // Presses `keys` and gives the focus stop it leads to, moved there for
    // one of `reasons`.
    std::optional<Stop> press(const QString& keys, const QString& reasons = "tab|backtab") {
        return nextStop(lines.size(), reasons, [&] { xdotool({"key", keys}); });
    }
    // The first focus line from `from` on whose reason is one of `reasons`,
    // once `act` has run.
    std::optional<Stop> nextStop(qsizetype from, const QString& reasons,
                                 const std::function<void()>& act = {}) {
        if (act)
            act();
        const QRegularExpression pattern(
            QStringLiteral("^focus (\\S+) (\\S+) y=(-?\\d+) marked=(\\d) seen=(\\d) by=(%1) "
                           "onscreen=(\\d)$")
                .arg(reasons));
        // The window's activation gives the focus to its first widget, and
        // its line may come after the key was pressed: only a move made by
        // the key answers it.
        const auto at =
            lineAfter(from, [&](const QString& l) { return pattern.match(l).hasMatch(); });
        if (!at)
            return std::nullopt;
        const auto match = pattern.match(lines[*at]);
        return Stop{match.captured(1),        match.captured(2),        match.captured(3).toInt(),
                    match.captured(4) == "1", match.captured(5) == "1", match.captured(7) == "1"};
    }
    // Presses `keys`; whether the focus moved to `name` for one of `reasons`,
    // showing its ring and in view.
    ::testing::AssertionResult pressTo(const QString& keys, const QString& name,
                                       const QString& reasons = "tab|backtab") {
        const auto stop = press(keys, reasons);
        if (!stop)
            return ::testing::AssertionFailure() << qPrintable(keys) << " moved no focus";
        if (stop->name != name)
            return ::testing::AssertionFailure()
                   << qPrintable(keys) << " focused " << qPrintable(stop->name);
        if (!stop->marked || !stop->seen || !stop->onScreen)
            return ::testing::AssertionFailure() << qPrintable(name) << " is unmarked or hidden";
        return ::testing::AssertionSuccess();
    }
    // Tab until the stop named `name`; false when a round never reaches it.
    bool tabTo(const QString& name) {
        for (int i = 0; i < 40; ++i) {
            const auto stop = press("Tab");
            if (!stop)
                return false;
            if (stop->name == name)
                return true;
        }
        return false;
    }
    // Every stop one Tab round reaches, from the one after the focus.
    QList<Stop> tabRound() {
        QList<Stop> stops;
        for (int i = 0; i < 40; ++i) {
            const auto stop = press("Tab");
            if (!stop || (!stops.isEmpty() && stop->name == stops.first().name))
                break;
            stops.append(*stop);
        }
        return stops;
    }
    // Each stop is in `window`, shows its ring and is in view, all of it on the screen.
    static void expectMarkedAndSeen(const QList<Stop>& stops, const QString& window) {
        for (const Stop& stop : stops) {
            EXPECT_EQ(stop.window, window) << stop.name.toStdString();
            EXPECT_TRUE(stop.marked) << stop.name.toStdString() << " shows no focus";
            EXPECT_TRUE(stop.seen) << stop.name.toStdString() << " is out of view";
            EXPECT_TRUE(stop.onScreen) << stop.name.toStdString() << " is off the screen";
        }
    }
    // Asks the probe `question` and gives its answer, the line starting with it.
    QString ask(const QString& question) {
        const qsizetype from = lines.size();
        command(question.toUtf8().constData());
        const auto at = lineAfter(from, [&](const QString& l) { return l.startsWith(question); });
        return at ? lines[*at] : QString();
    }
    // Asks the probe what the view was told until it answers `wanted`; the
    // keys reach the probe through the X server, the question through its input.
    bool stateIs(const QString& wanted) {
        return QTest::qWaitFor(
            [&] {
                const qsizetype from = lines.size();
                command("state");
                const auto at =
                    lineAfter(from, [](const QString& l) { return l.startsWith("state "); });
                return at && lines[*at] == "state " + wanted;
            },
            int(kWaitLimit.count()));
    }
    void showWindow(const char* which, const QString& title) {
        const qsizetype from = lines.size();
        command(which);
        const QString shown = QStringLiteral("shown ") + which;
        ASSERT_TRUE(lineAfter(from, [&](const QString& l) { return l == shown; }));
        ASSERT_TRUE(focusWindow(title));
    }

    QProcess xvfb;
    QProcess manager;
    QProcess probe;
    QString display;
    // Another program's window held the input at a key press.
    bool inputTaken = false;
    QProcessEnvironment environment;
    QStringList lines;
};

} // namespace

TEST_F(KeyboardDisplayTest, PopoverTabOrderFollowsTheScreenWithTheApprovalCardFirst) {
    start();
    showWindow("popover", "Vantle");
    const QList<Stop> stops = tabRound();
    QStringList names;
    for (const Stop& stop : stops)
        names << stop.name;
    SCOPED_TRACE(names.join(", ").toStdString());
    ASSERT_GE(stops.size(), 3);
    EXPECT_EQ(stops[0].name, "denyButton");
    EXPECT_EQ(stops[1].name, "approveButton");
    expectMarkedAndSeen(stops, "menuBarPopover");
    for (qsizetype i = 0; i < stops.size(); ++i) {
        if (i > 2) {
            EXPECT_GE(stops[i].y, stops[i - 1].y)
                << stops[i].name.toStdString() << " comes before what is above it";
        }
    }

    // Return with no button focused presses the card's safe default: Deny.
    qsizetype from = lines.size();
    showWindow("popover", "Vantle");
    xdotool({"key", "Return"});
    EXPECT_TRUE(lineAfter(from, [](const QString& l) { return l == "pending 0 paired 0"; }));

    // A card answered from the keyboard leaves the focus on no button.
    from = lines.size();
    showWindow("popover", "Vantle");
    EXPECT_TRUE(pressTo("Tab", "denyButton"));
    EXPECT_TRUE(pressTo("Return", "menuBarPopover", "other"));
    EXPECT_TRUE(lineAfter(from, [](const QString& l) { return l == "pending 0 paired 0"; }));
}

TEST_F(KeyboardDisplayTest, SettingsCloseWithEscapeAndCtrlWAndTheDeviceIDIsSelectedByKeyboard) {
    start();
    command("settings");
    ASSERT_TRUE(lineAfter(0, [](const QString& l) { return l == "shown settings"; }));
    ASSERT_TRUE(focusWindow("Vantle Settings"));
    std::optional<Stop> stop;
    for (int i = 0; i < 20 && (!stop || stop->name != "deviceID"); ++i)
        stop = press("Tab");
    ASSERT_TRUE(stop && stop->name == "deviceID") << "Tab never reached the device id";
    EXPECT_TRUE(stop->marked);
    xdotool({"key", "ctrl+a"});
    // The keys reach the window through the X server, the command through the
    // probe's input: asked again until the selection shows.
    qsizetype from = 0;
    std::optional<qsizetype> selected;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            from = lines.size();
            command("selection");
            selected = lineAfter(from, [](const QString& l) { return l.startsWith("selection"); });
            return selected && lines[*selected] != "selection";
        },
        int(kWaitLimit.count())))
        << lines.join(" | ").toStdString();
    EXPECT_TRUE(QRegularExpression("^selection [0-9A-F-]{36}$").match(lines[*selected]).hasMatch())
        << lines[*selected].toStdString();

    struct Case {
        const char* keys;
    };
    for (const Case c : {Case{"Escape"}, Case{"ctrl+w"}}) {
        SCOPED_TRACE(c.keys);
        from = lines.size();
        command("settings");
        ASSERT_TRUE(lineAfter(from, [](const QString& l) { return l == "shown settings"; }));
        ASSERT_TRUE(focusWindow("Vantle Settings"));
        xdotool({"key", c.keys});
        EXPECT_TRUE(lineAfter(from, [](const QString& l) { return l == "hidden settingsWindow"; }))
            << lines.mid(from).join(" | ").toStdString();
    }
}

// On a small screen the body scrolls: every control Tab reaches is scrolled
// into view, whether the focus comes from inside the body or from the header
// or the footer, and the keys scroll the sessions list.
TEST_F(KeyboardDisplayTest, AtEightHundredBySixHundredEveryFocusedControlIsInView) {
    start("800x600");
    showWindow("popover", "Vantle");
    const QList<Stop> stops = tabRound();
    ASSERT_GE(stops.size(), 6);
    expectMarkedAndSeen(stops, "menuBarPopover");

    showWindow("popover", "Vantle");
    struct Case {
        const char* keys;
        bool atTop;
    };
    for (const Case c :
         {Case{"End", false}, Case{"Home", true}, Case{"Page_Down", false}, Case{"Up", false}}) {
        SCOPED_TRACE(c.keys);
        xdotool({"key", c.keys});
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const qsizetype from = lines.size();
                command("scroll");
                const auto at =
                    lineAfter(from, [](const QString& l) { return l.startsWith("scroll "); });
                if (!at)
                    return false;
                const QStringList words = lines[*at].split(' ');
                return (words[1] == "0") == c.atTop && words[3].toInt() > 0;
            },
            int(kWaitLimit.count())));
    }
}

// Forget answered from the keyboard leaves the focus on the button that took
// the pressed one's place, never on Quit: Return, Return, Return never quits.
TEST_F(KeyboardDisplayTest, ForgetThenReturnThenReturnNeverQuits) {
    start();
    showWindow("popover", "Vantle");
    ASSERT_TRUE(tabTo("forgetButton"));
    const QString moved = "other|tab|backtab";
    EXPECT_TRUE(pressTo("Return", "cancelForgetButton", moved));
    EXPECT_TRUE(pressTo("Return", "forgetButton", moved));
    EXPECT_TRUE(pressTo("Return", "cancelForgetButton", moved));
    EXPECT_TRUE(stateIs("quits=0 revokes=0 passwords= revokeAsked=0"));

    // Forget confirmed: the control goes, and the focus with it to no button.
    EXPECT_TRUE(pressTo("shift+Tab", "confirmForgetButton"));
    EXPECT_TRUE(pressTo("Return", "menuBarPopover", moved));
    // Return now answers the approval card, as it does on opening: Deny.
    const qsizetype from = lines.size();
    xdotool({"key", "Return"});
    EXPECT_TRUE(lineAfter(from, [](const QString& l) { return l == "pending 0 paired 0"; }));
    EXPECT_TRUE(stateIs("quits=0 revokes=1 passwords= revokeAsked=0"));
}

TEST_F(KeyboardDisplayTest, TheWindowWithoutATrayHidesWithEscapeAndCtrlW) {
    start();
    for (const char* keys : {"Escape", "ctrl+w"}) {
        SCOPED_TRACE(keys);
        const qsizetype from = lines.size();
        showWindow("popover", "Vantle");
        xdotool({"key", keys});
        EXPECT_TRUE(lineAfter(from, [](const QString& l) { return l == "hidden menuBarPopover"; }))
            << lines.mid(from).join(" | ").toStdString();
    }
}

// The settings window starts on its first control with its ring; every stop
// shows and is in view; Revoke All asks first, by Space as by Return; Return
// presses the focused button, and "Save" from the password field.
TEST_F(KeyboardDisplayTest, SettingsAskBeforeRevokingAndReturnPressesTheFocusedButton) {
    start();
    const qsizetype opened = lines.size();
    showWindow("settings", "Vantle Settings");
    const auto first = nextStop(opened, "window|tab|other");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name, "deviceID");
    EXPECT_TRUE(first->marked);
    const QList<Stop> stops = tabRound();
    EXPECT_GE(stops.size(), 6);
    expectMarkedAndSeen(stops, "settingsWindow");

    const QString moved = "other|tab|backtab";
    ASSERT_TRUE(tabTo("revokeAllButton"));
    EXPECT_TRUE(pressTo("space", "cancelRevokeButton", moved));
    EXPECT_TRUE(stateIs("quits=0 revokes=0 passwords= revokeAsked=1"));
    EXPECT_TRUE(pressTo("Return", "revokeAllButton", moved));
    EXPECT_TRUE(stateIs("quits=0 revokes=0 passwords= revokeAsked=0"));
    EXPECT_TRUE(pressTo("Return", "cancelRevokeButton", moved));
    EXPECT_TRUE(pressTo("shift+Tab", "confirmRevokeButton"));
    xdotool({"key", "Return"});
    EXPECT_TRUE(stateIs("quits=0 revokes=1 passwords= revokeAsked=0"));

    ASSERT_TRUE(tabTo("cmuxPassword"));
    xdotool({"type", "s3cret"});
    EXPECT_TRUE(pressTo("Tab", "savePasswordButton"));
    // Saved, "Save" has nothing more to do: the focus goes back to the field.
    EXPECT_TRUE(pressTo("Return", "cmuxPassword", moved));
    EXPECT_TRUE(stateIs("quits=0 revokes=1 passwords=s3cret revokeAsked=0"));
    xdotool({"type", "x"});
    xdotool({"key", "Return"});
    EXPECT_TRUE(stateIs("quits=0 revokes=1 passwords=s3cret,s3cretx revokeAsked=0"));
}

// The popover as the tray icon opens it, a popup holding the keyboard: Escape
// and Ctrl+W close it, and the question and the code opened before are gone
// when it opens again.
TEST_F(KeyboardDisplayTest, TheTrayPopoverClosesWithEscapeAndCtrlWAndForgetsItsQuestion) {
    start();
    for (const char* keys : {"Escape", "ctrl+w"}) {
        SCOPED_TRACE(keys);
        const qsizetype from = lines.size();
        command("popup");
        ASSERT_TRUE(lineAfter(from, [](const QString& l) { return l == "shown popup"; }));
        ASSERT_TRUE(tabTo("pairingCodeToggle"));
        xdotool({"key", "Return"});
        ASSERT_TRUE(tabTo("forgetButton"));
        EXPECT_TRUE(pressTo("Return", "cancelForgetButton", "other|tab|backtab"));
        EXPECT_EQ(ask("popoverState"), "popoverState confirmForget=1 code=1");
        xdotool({"key", keys});
        EXPECT_TRUE(lineAfter(from, [](const QString& l) { return l == "hidden menuBarPopover"; }))
            << lines.mid(from).join(" | ").toStdString();
        EXPECT_EQ(ask("popoverState"), "popoverState confirmForget=0 code=0");
    }
    EXPECT_TRUE(stateIs("quits=0 revokes=0 passwords= revokeAsked=0"));
}

// On a small screen at one and a half times the size, and with a desktop font
// twice the usual, the settings window is on the screen whole and every
// control Tab reaches is in view; closed with its question open, it opens
// again on the device id with the question gone.
TEST_F(KeyboardDisplayTest, SettingsFitASmallScaledScreenAndReopenOnTheDeviceID) {
    struct Case {
        const char* intended;
        QList<QPair<QString, QString>> variables;
    };
    const Case cases[] = {
        {"800x600 at 1.5", {{"QT_SCALE_FACTOR", "1.5"}}},
        {"a large desktop font", {{"PROBE_DESKTOP_FONT_POINTS", "19.5"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intended);
        start("800x600", c.variables);
        const qsizetype opened = lines.size();
        showWindow("settings", "Vantle Settings");
        EXPECT_EQ(ask("settingsGeometry"), "settingsGeometry onscreen=1");
        const auto first = nextStop(opened, "window|tab|other");
        ASSERT_TRUE(first);
        EXPECT_EQ(first->name, "deviceID");
        const QList<Stop> stops = tabRound();
        expectMarkedAndSeen(stops, "settingsWindow");
        QStringList names;
        for (const Stop& stop : stops)
            names << stop.name;
        for (const char* control : {"deviceID", "cmuxPassword", "terminalControlToggle",
                                    "keepAwakeToggle", "launchAtLoginToggle", "revokeAllButton"})
            EXPECT_TRUE(names.contains(control))
                << control << " not in " << names.join(", ").toStdString();

        ASSERT_TRUE(tabTo("revokeAllButton"));
        EXPECT_TRUE(pressTo("space", "cancelRevokeButton", "other|tab|backtab"));
        EXPECT_TRUE(stateIs("quits=0 revokes=0 passwords= revokeAsked=1"));
        const qsizetype closing = lines.size();
        xdotool({"key", "Escape"});
        ASSERT_TRUE(
            lineAfter(closing, [](const QString& l) { return l == "hidden settingsWindow"; }));
        const qsizetype reopened = lines.size();
        showWindow("settings", "Vantle Settings");
        const auto again = nextStop(reopened, "window|tab|other");
        ASSERT_TRUE(again);
        EXPECT_EQ(again->name, "deviceID");
        EXPECT_TRUE(again->seen && again->onScreen);
        EXPECT_TRUE(stateIs("quits=0 revokes=0 passwords= revokeAsked=0"));
        TearDown();
        lines.clear();
    }
}

// Under a window manager, on small scaled screens as at the usual size, the
// settings window opens with all of its frame, title bar included, on the
// screen, its password field shows its placeholder whole, and the popover's
// Forget question cuts a long name only as far as its row needs.
TEST_F(KeyboardDisplayTest, SettingsOpenWithTheirWholeFrameOnTheScreen) {
    if (QStandardPaths::findExecutable("openbox").isEmpty())
        GTEST_SKIP() << "openbox is not installed (scripts/install-deps.sh)";
    struct Case {
        const char* size;
        const char* scale;
    };
    for (const Case c : {Case{"800x600", "1.5"}, Case{"1024x768", "2"}, Case{"1024x768", "1"}}) {
        SCOPED_TRACE(std::string(c.size) + " at " + c.scale);
        start(c.size, {{"QT_SCALE_FACTOR", c.scale}}, {"openbox", "--sm-disable"});
        showWindow("settings", "Vantle Settings");
        const QStringList side = QString::fromLatin1(c.size).split('x');
        const QRect screen(0, 0, side[0].toInt(), side[1].toInt());
        // Framed (a title bar above the contents) and all on the screen.
        std::optional<std::pair<QRect, QRect>> placed;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                placed = windowAndFrame("Vantle Settings");
                return placed && placed->second.top() < placed->first.top() &&
                       screen.contains(placed->second);
            },
            int(kWaitLimit.count())))
            << (placed ? QStringLiteral("window %1,%2 %3x%4 in frame %5,%6 %7x%8")
                             .arg(placed->first.x())
                             .arg(placed->first.y())
                             .arg(placed->first.width())
                             .arg(placed->first.height())
                             .arg(placed->second.x())
                             .arg(placed->second.y())
                             .arg(placed->second.width())
                             .arg(placed->second.height())
                             .toStdString()
                       : std::string("no window"));
        const QString placeholder = ask("placeholder");
        EXPECT_TRUE(placeholder.startsWith("placeholder whole=1")) << placeholder.toStdString();
        // The Forget question cuts a long name only as far as the row needs.
        const QString forget = ask("forget");
        const auto room = QRegularExpression("^forget left=(-?\\d+) widest=(\\d+) ").match(forget);
        ASSERT_TRUE(room.hasMatch()) << forget.toStdString();
        EXPECT_GE(room.captured(1).toInt(), 0) << forget.toStdString();
        EXPECT_LT(room.captured(1).toInt(), room.captured(2).toInt()) << forget.toStdString();
        TearDown();
        lines.clear();
    }
}

// On a small screen at one and a half times the size, the user scrolled down
// to the sessions: a request that comes then shows its card with the tag and
// the phone's name; so does the card of each button Tab reaches, even from the
// end of the list; and the popover opens again on the cards.
TEST_F(KeyboardDisplayTest, ACardThatCanBePressedShowsItsTagAndNameOnASmallScaledScreen) {
    start("800x600", {{"QT_SCALE_FACTOR", "1.5"}});
    showWindow("popover", "Vantle");
    // End scrolls the body to its end, wherever the focus is.
    const auto scrolledToTheEnd = [&] {
        xdotool({"key", "End"});
        return QTest::qWaitFor(
            [&] {
                const QStringList words = ask("scroll").split(' ');
                return words.size() == 4 && words[3].toInt() > 0 && words[1] == words[3];
            },
            int(kWaitLimit.count()));
    };
    // The card's tag and name, read from where they are in the body's view.
    const auto shows = [&](const QString& card) {
        return QTest::qWaitFor(
            [&] {
                return ask("cardView" + (card.isEmpty() ? QString() : " " + card))
                    .endsWith(" tag=1 name=1");
            },
            int(kWaitLimit.count()));
    };
    ASSERT_TRUE(scrolledToTheEnd());
    ASSERT_EQ(ask("cardView p4q7r"), "cardView p4q7r tag=0 name=0") << "the body must scroll";

    command("ask z2m7a");
    EXPECT_TRUE(shows("z2m7a"));

    const struct {
        const char* button;
        const char* card;
    } stops[] = {{"denyButton", "p4q7r"},
                 {"approveButton", "p4q7r"},
                 {"denyButton", "z2m7a"},
                 {"approveButton", "z2m7a"}};
    for (const auto& stop : stops) {
        SCOPED_TRACE(std::string(stop.button) + " of " + stop.card);
        ASSERT_TRUE(scrolledToTheEnd());
        EXPECT_TRUE(pressTo("Tab", stop.button));
        EXPECT_TRUE(ask("cardView").startsWith(QStringLiteral("cardView %1 ").arg(stop.card)));
        EXPECT_TRUE(shows({}));
    }

    ASSERT_TRUE(scrolledToTheEnd());
    const qsizetype from = lines.size();
    xdotool({"key", "Escape"});
    ASSERT_TRUE(lineAfter(from, [](const QString& l) { return l == "hidden menuBarPopover"; }));
    showWindow("popoverAgain", "Vantle");
    EXPECT_TRUE(shows("p4q7r"));
    EXPECT_TRUE(ask("scroll").startsWith("scroll 0 of "));
}

// On a small screen at one and a half times the size, an answer focused and
// then scrolled away from its card's tag and phone name, by any key or the
// wheel, answers nothing: Space approves only where the tag is in view.
TEST_F(KeyboardDisplayTest, SpaceNeverApprovesACardScrolledOutOfView) {
    start("800x600", {{"QT_SCALE_FACTOR", "1.5"}});
    struct Case {
        const char* intended;
        QStringList keys; // "wheel" turns the wheel down over the body
        int approved;
    };
    const Case cases[] = {
        {"no scrolling", {}, 1},
        {"End", {"End"}, 0},
        {"Page Down", {"Page_Down"}, 0},
        {"Page Down, then Page Up back to the buttons", {"Page_Down", "Page_Up"}, 0},
        {"End, then Page Up", {"End", "Page_Up"}, 0},
        {"the wheel", {"wheel"}, 0},
    };
    int approved = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intended);
        showWindow("popover", "Vantle");
        ASSERT_TRUE(pressTo("Tab", "denyButton"));
        ASSERT_TRUE(pressTo("Tab", "approveButton"));
        for (const QString& key : c.keys) {
            if (key == "wheel") {
                const QString id =
                    xdotool({"search", "--onlyvisible", "--name", "^Vantle$"}).section('\n', 0, 0);
                xdotool({"mousemove", "--window", id, "150", "200"});
                xdotool({"click", "--repeat", "6", "5"});
            } else {
                xdotool({"key", key});
            }
        }
        // The keys reach the probe in order: once Tab after Space moved the
        // focus, Space has been taken.
        xdotool({"key", "space"});
        ASSERT_TRUE(press("Tab", "tab|backtab"));
        approved += c.approved;
        EXPECT_TRUE(
            ask("answers").startsWith(QStringLiteral("answers approved=%1 ").arg(approved)));
    }
}

// Keep Awake that could not be taken says why beside its box, in view.
TEST_F(KeyboardDisplayTest, KeepAwakeThatWasRefusedSaysWhyBesideTheBox) {
    start("800x600", {{"QT_SCALE_FACTOR", "1.5"}});
    showWindow("settings", "Vantle Settings");
    EXPECT_TRUE(ask("keepAwake").startsWith("keepAwake checked=0 why= seen=0 "));
    ASSERT_TRUE(tabTo("keepAwakeToggle"));
    xdotool({"key", "space"});
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return ask("keepAwake") ==
                   "keepAwake checked=0 why=Cannot keep this computer awake: logind is not "
                   "reachable (no bus) seen=1 beside=1";
        },
        int(kWaitLimit.count())))
        << lines.last().toStdString();
}

// A screen reader finds the popover, as a window and as the tray's popup, and
// the settings as a dialog among the application's windows; the consent
// buttons say what they enable; each settings value is labelled by its row
// and read after it; decorative symbols and lines carry no name.
TEST_F(KeyboardDisplayTest, ScreenReadersHearWhatEachWindowAndControlIs) {
    start();
    showWindow("settings", "Vantle Settings");
    showWindow("popover", "Vantle");
    EXPECT_EQ(ask("accessible").toStdString(), "accessible ok");
    const qsizetype from = lines.size();
    command("popup");
    ASSERT_TRUE(lineAfter(from, [](const QString& l) { return l == "shown popup"; }));
    EXPECT_EQ(ask("accessible").toStdString(), "accessible ok");
}

// Under each window manager installed, at one and a half and twice the size,
// the settings window and the popover's window come out at the size they
// ask for, on the screen, and draw.
TEST_F(KeyboardDisplayTest, WindowsComeOutAtTheirSizeUnderEveryWindowManager) {
    struct Manager {
        QStringList command;
    };
    // IceWM is left out: the input check takes a frame of its for another
    // program's window holding the keyboard, and the test would press nothing.
    const Manager managers[] = {{{"openbox", "--sm-disable"}},
                                {{"fluxbox"}},
                                {{"xfwm4", "--compositor=off", "--sm-client-disable"}},
                                {{"metacity", "--sm-disable"}}};
    struct Scale {
        const char* size;
        const char* factor;
    };
    QStringList absent;
    for (const Manager& m : managers) {
        if (QStandardPaths::findExecutable(m.command.first()).isEmpty()) {
            absent << m.command.first();
            continue;
        }
        for (const Scale scale : {Scale{"800x600", "1.5"}, Scale{"1024x768", "2"}}) {
            SCOPED_TRACE(
                (m.command.first() + " " + scale.size + " at " + scale.factor).toStdString());
            start(scale.size, {{"QT_SCALE_FACTOR", scale.factor}}, m.command);
            const QStringList side = QString::fromLatin1(scale.size).split('x');
            const QRect screen(0, 0, side[0].toInt(), side[1].toInt());
            const struct {
                const char* command;
                const char* title;
                const char* name;
            } windows[] = {{"settings", "Vantle Settings", "settingsWindow"},
                           {"popover", "Vantle", "menuBarPopover"}};
            for (const auto& w : windows) {
                SCOPED_TRACE(w.title);
                showWindow(w.command, w.title);
                // The size the window asks for, in the screen's pixels.
                const QStringList wanted = ask(QStringLiteral("nativeSize ") + w.name).split(' ');
                ASSERT_EQ(wanted.size(), 4);
                const QSize asked(wanted[2].toInt(), wanted[3].toInt());
                std::optional<std::pair<QRect, QRect>> placed;
                EXPECT_TRUE(QTest::qWaitFor(
                    [&] {
                        placed = windowAndFrame(w.title);
                        // Within a pixel: scaled sizes are rounded either way.
                        return placed && std::abs(placed->first.width() - asked.width()) <= 1 &&
                               std::abs(placed->first.height() - asked.height()) <= 1 &&
                               screen.contains(placed->first);
                    },
                    int(kWaitLimit.count())))
                    << "asked " << asked.width() << "x" << asked.height() << ", got "
                    << (placed ? QStringLiteral("%1x%2 at %3,%4")
                                     .arg(placed->first.width())
                                     .arg(placed->first.height())
                                     .arg(placed->first.x())
                                     .arg(placed->first.y())
                                     .toStdString()
                               : std::string("no window"));
                EXPECT_EQ(ask(QStringLiteral("drawn ") + w.name).toStdString(),
                          std::string("drawn ") + w.name + " 1");
            }
            TearDown();
            lines.clear();
        }
    }
    if (!absent.isEmpty())
        std::printf("not installed, left out: %s\n", qPrintable(absent.join(", ")));
}

// On small scaled screens the popover, as a window and as the tray's popup,
// opens with the sessions in view: the consent card goes below them. "Not
// now" hides the card for this opening; after it, the card comes below the
// sessions at every screen size.
TEST_F(KeyboardDisplayTest, SessionsShowOnOpeningAtSmallScreens) {
    struct Case {
        const char* size;
        const char* scale;
        const char* consent; // where the card is before "Not now"
    };
    for (const Case c : {Case{"800x600", "1.5", "below"}, Case{"1024x768", "2", "below"},
                         Case{"1920x1080", "1", "above"}}) {
        SCOPED_TRACE(std::string(c.size) + " at " + c.scale);
        start(c.size, {{"QT_SCALE_FACTOR", c.scale}});
        for (const char* opening : {"popoverAlone", "popupAlone"}) {
            SCOPED_TRACE(opening);
            const qsizetype from = lines.size();
            command(opening);
            ASSERT_TRUE(lineAfter(
                from, [&](const QString& l) { return l == QStringLiteral("shown ") + opening; }));
            EXPECT_EQ(ask("sessionsSeen").toStdString(),
                      "sessionsSeen row=1 consent=" + std::string(c.consent));
        }
        EXPECT_EQ(ask("notNow").toStdString(), "notNow");
        EXPECT_EQ(ask("sessionsSeen").toStdString(), "sessionsSeen row=1 consent=hidden");
        const qsizetype from = lines.size();
        command("popoverAlone");
        ASSERT_TRUE(lineAfter(from, [&](const QString& l) { return l == "shown popoverAlone"; }));
        EXPECT_EQ(ask("sessionsSeen").toStdString(), "sessionsSeen row=1 consent=below");
        TearDown();
        lines.clear();
    }
}

// On a small scaled screen, scrolled down to the sessions: the notice of two
// crossed requests comes into view, and stays while the popover is closed.
TEST_F(KeyboardDisplayTest, TheCrossedRequestsNoticeComesWhereTheUserLooks) {
    start("800x600", {{"QT_SCALE_FACTOR", "1.5"}});
    showWindow("popover", "Vantle");
    xdotool({"key", "End"});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QStringList words = ask("scroll").split(' ');
            return words.size() == 4 && words[3].toInt() > 0 && words[1] == words[3];
        },
        int(kWaitLimit.count())));
    command("crossed");
    EXPECT_TRUE(QTest::qWaitFor([&] { return ask("noticeView") == "noticeView shown=1 seen=1"; },
                                int(kWaitLimit.count())));
}

// A request held while many wrong codes came in says so on its card, and its
// buttons are read with it; one through the relay carries no mark.
TEST_F(KeyboardDisplayTest, TheCardCarriesTheManyWrongCodesMark) {
    start();
    showWindow("popover", "Vantle");
    command("askGuessed k3m9q-aaaaa");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return ask("cardMark k3m9q-aaaaa") ==
                   "cardMark k3m9q-aaaaa Asks on the local network, where many wrong codes came "
                   "lately. | Approve tag k3m9q-aaaaa, \"Phone k3m9q-aaaaa\", on the local "
                   "network, where many wrong codes came lately";
        },
        int(kWaitLimit.count())))
        << lines.last().toStdString();
    EXPECT_EQ(ask("cardMark p4q7r").toStdString(),
              "cardMark p4q7r none | Approve tag p4q7r, \"Ana's phone\"");
}
