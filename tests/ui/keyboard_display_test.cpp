// The windows on a real X display, driven with real key presses (xdotool):
// the popover's Tab order follows the screen with the approval card first,
// every stop shows that it has the focus, Return on the card denies; the
// settings window closes with Escape and Ctrl+W and its device id can be
// selected from the keyboard.
#include "support/temp_home.h"
#include "support/wait_limit.h"
#include "support/xvfb.h"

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
        const QString display = startXvfb(xvfb, "1024x768");
        ASSERT_FALSE(display.isEmpty());
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", display);
        environment.remove("QT_QPA_PLATFORM");
        environment.remove("QT_QPA_PLATFORMTHEME");
        probe.setProcessEnvironment(environment);
        probe.start(UI_KEYBOARD_PROBE_PATH, {});
        ASSERT_TRUE(probe.waitForStarted(10000));
        ASSERT_TRUE(lineAfter(0, [](const QString& l) { return l == "ready"; }))
            << probe.readAllStandardError().toStdString();
    }
    void TearDown() override {
        if (probe.state() != QProcess::NotRunning) {
            command("quit");
            if (!probe.waitForFinished(10000)) {
                probe.kill();
                probe.waitForFinished(5000);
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
        QTest::qWaitFor(
            [&] {
                while (probe.canReadLine())
                    lines.append(QString::fromUtf8(probe.readLine()).trimmed());
                for (qsizetype i = from; i < lines.size(); ++i)
                    if (wanted(lines[i])) {
                        found = i;
                        return true;
                    }
                return probe.state() == QProcess::NotRunning;
            },
            int(kWaitLimit.count()));
        return found;
    }
    QString xdotool(const QStringList& args) {
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start("xdotool", args);
        tool.waitForFinished(10000);
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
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
    // Presses `keys` and gives the focus stop it leads to.
    std::optional<Stop> press(const QString& keys) {
        const qsizetype from = lines.size();
        xdotool({"key", keys});
        static const QRegularExpression pattern(
            QStringLiteral("^focus (\\S+) (\\S+) y=(-?\\d+) marked=(\\d) by=(tab|backtab)$"));
        // The window's activation gives the focus to its first widget, and
        // its line may come after the key was pressed: only a move made by
        // Tab answers the key.
        const auto at =
            lineAfter(from, [](const QString& l) { return pattern.match(l).hasMatch(); });
        if (!at)
            return std::nullopt;
        const auto match = pattern.match(lines[*at]);
        return Stop{match.captured(1), match.captured(2), match.captured(3).toInt(),
                    match.captured(4) == "1"};
    }

    QProcess xvfb;
    QProcess probe;
    QProcessEnvironment environment;
    QStringList lines;
};

} // namespace

TEST_F(KeyboardDisplayTest, PopoverTabOrderFollowsTheScreenWithTheApprovalCardFirst) {
    command("popover");
    ASSERT_TRUE(lineAfter(0, [](const QString& l) { return l == "shown popover"; }));
    ASSERT_TRUE(focusWindow("Vantle"));

    QList<Stop> stops;
    for (int i = 0; i < 30; ++i) {
        const auto stop = press("Tab");
        ASSERT_TRUE(stop) << "Tab " << i << " reached nothing: " << lines.join(" | ").toStdString();
        if (!stops.isEmpty() && stop->name == stops.first().name)
            break; // round once
        stops.append(*stop);
    }
    QStringList names;
    for (const Stop& stop : stops)
        names << stop.name;
    SCOPED_TRACE(names.join(", ").toStdString());
    ASSERT_GE(stops.size(), 3);
    EXPECT_EQ(stops[0].name, "denyButton");
    EXPECT_EQ(stops[1].name, "approveButton");
    for (qsizetype i = 0; i < stops.size(); ++i) {
        EXPECT_EQ(stops[i].window, "menuBarPopover") << stops[i].name.toStdString();
        EXPECT_TRUE(stops[i].marked) << stops[i].name.toStdString() << " shows no focus";
        if (i > 2)
            EXPECT_GE(stops[i].y, stops[i - 1].y)
                << stops[i].name.toStdString() << " comes before what is above it";
    }

    // Return with no button focused presses the card's safe default: Deny.
    const qsizetype from = lines.size();
    command("popover");
    ASSERT_TRUE(lineAfter(from, [](const QString& l) { return l == "shown popover"; }));
    ASSERT_TRUE(focusWindow("Vantle"));
    xdotool({"key", "Return"});
    EXPECT_TRUE(lineAfter(from, [](const QString& l) { return l == "pending 0 paired 0"; }));
}

TEST_F(KeyboardDisplayTest, SettingsCloseWithEscapeAndCtrlWAndTheDeviceIDIsSelectedByKeyboard) {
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
