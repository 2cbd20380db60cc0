// The terminal-control switch at start: a choice stored as off with blocks or
// hooks of ours still in place removes them, unless the user switched since.
#include "services/shell_integration.h"
#include "services/terminal_control_switch.h"
#include "services_fixture.h"
#include "support/coro_test.h"

#include <gtest/gtest.h>

namespace vantle::test {
namespace {

class CountingInstallers final : public TerminalControlInstallers {
public:
    QCoro::Task<void> installWrapper() override { co_return; }
    QCoro::Task<void> installHooks(bool) override {
        ++installs;
        co_return;
    }
    QCoro::Task<void> removeHooks() override {
        ++removals;
        co_return;
    }
    int installs = 0;
    int removals = 0;
};

class TerminalControlSwitchTest : public TempHomeTest {};

TEST_F(TerminalControlSwitchTest, AStoredOffRemovesWhatTerminalControlLeftUnlessTheUserSwitchesFirst) {
    struct Case {
        const char* intended;
        std::optional<bool> stored;
        bool leftovers;
        std::optional<bool> userSwitches; // since the start, before the removal is asked
        int removals;
        int installs;
    };
    const Case cases[] = {
        {"stored off with a block left: removed", false, true, std::nullopt, 1, 0},
        {"stored off, nothing left: nothing to do", false, false, std::nullopt, 0, 0},
        {"never stored: the user never chose", std::nullopt, true, std::nullopt, 0, 0},
        {"stored on: not this step's business", true, true, std::nullopt, 0, 0},
        {"the user switched on since the start: that decides", false, true, true, 0, 1},
        {"the user switched off since the start: removed once, by that", false, true, false, 1,
         0},
    };
    const QString rc = home.path() + "/.bashrc";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intended);
        writeAll(rc, c.leftovers ? ("# mine\n" + ShellIntegration::block(rc)).toUtf8()
                                 : QByteArray("# mine\n"));
        const auto installers = std::make_shared<CountingInstallers>();
        TerminalControlSwitch terminalControl(installers);
        // The files may be read before the event loop runs again: the
        // user's request comes first, as one made since the start.
        if (c.userSwitches) {
            ASSERT_TRUE(runTask(terminalControl.set(*c.userSwitches)));
        }
        ASSERT_TRUE(runTask(terminalControl.removeLeftovers(c.stored, home.path())));
        EXPECT_EQ(installers->removals, c.removals);
        EXPECT_EQ(installers->installs, c.installs);
    }
}

} // namespace
} // namespace vantle::test
