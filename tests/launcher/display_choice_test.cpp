// Which display the program opens, from the display variables and what a
// probe found answering.
#include "launcher/display_choice.h"

#include "support/platform/scripted_display_probe.h"

#include <gtest/gtest.h>

using namespace vantle;

namespace {

// Sets the display variables for one case and puts the old values back.
class DisplayEnvironment {
public:
    DisplayEnvironment(const char* x, const char* wayland, const char* platform) {
        for (const char* name : kNames)
            saved_.append(qgetenv(name));
        set("DISPLAY", x);
        set("WAYLAND_DISPLAY", wayland);
        set("QT_QPA_PLATFORM", platform);
    }
    ~DisplayEnvironment() {
        for (int i = 0; i < 3; ++i)
            set(kNames[i], saved_[i].isNull() ? nullptr : saved_[i].constData());
    }

private:
    static void set(const char* name, const char* value) {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    static constexpr const char* kNames[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    QList<QByteArray> saved_;
};

} // namespace

// Only a display that answers is used, and where one of two answers the
// toolkit is told which, so it does not pick the dead one and abort.
TEST(DisplayChoice, UsesOnlyADisplayThatAnswers) {
    struct Case {
        const char* x;
        const char* wayland;
        const char* platform;
        bool usable;
        QString chosen;
        QString unreachable;
    };
    const Case cases[] = {
        {":5", nullptr, nullptr, true, "xcb", ""},
        {":77", nullptr, nullptr, false, "", "the X display \":77\""},
        {":77", "wayland-0", nullptr, true, "wayland", "the X display \":77\""},
        {":5", "wayland-0", nullptr, true, "", ""},
        {":77", "gone", nullptr, false, "",
         "the X display \":77\" or the Wayland display \"gone\""},
        {nullptr, nullptr, nullptr, false, "", ""},
        // Asked for by name: only that one is looked at, and nothing is forced.
        {":5", "gone", "wayland", false, "", "the Wayland display \"gone\""},
        {":5", "gone", "xcb", true, "", ""},
        {nullptr, nullptr, "offscreen", true, "", ""},
    };
    ScriptedDisplayProbe probe;
    probe.xAnswers = {":5"};
    probe.waylandAnswers = {"wayland-0"};
    for (const Case& test : cases) {
        SCOPED_TRACE(::testing::Message()
                     << (test.x ? test.x : "-") << " " << (test.wayland ? test.wayland : "-") << " "
                     << (test.platform ? test.platform : "-"));
        DisplayEnvironment environment(test.x, test.wayland, test.platform);
        const DisplayChoice choice = chooseDisplay(probe);
        EXPECT_EQ(choice.usable, test.usable);
        EXPECT_EQ(choice.platform, test.chosen);
        EXPECT_EQ(choice.unreachable, test.unreachable);
    }
}
