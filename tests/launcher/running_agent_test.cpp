#include "launcher/running_agent.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vantle;

TEST(RunningAgent, TheNoteReadsBackAndBadLinesAreDropped) {
    struct Case {
        const char* name;
        QByteArray note;
        RunningAgent::Facts facts;
    };
    const std::vector<Case> cases{
        {"written",
         RunningAgent::note({8765, true, "vantle-agent.service"}),
         {8765, true, "vantle-agent.service"}},
        {"waiting", RunningAgent::note({8765, false, ""}), {8765, false, ""}},
        {"empty", "", {}},
        {"port out of range", "port 70000\nlistening yes\n", {std::nullopt, true, ""}},
        {"port not a number", "port 87x\n", {}},
        {"unit a terminal would act on", "unit a\x1b[2Jb.service\n", {}},
        {"unit with a space", "unit rm -rf.service\n", {}},
        {"unknown lines", "colour blue\n\nport 1\n", {1, false, ""}},
        {"the socket",
         RunningAgent::note({8765, true, "", "/run/user/1000/app.vantle.agent-ab.socket"}),
         {8765, true, "", "/run/user/1000/app.vantle.agent-ab.socket"}},
        {"a socket path not absolute", "socket run/x.socket\n", {}},
        {"a socket path a terminal would act on", "socket /run/a\x1b[2J.socket\n", {}},
        {"a socket path too long", "socket /" + QByteArray(107, 'x') + "\n", {}},
        {"a socket path of 107 bytes",
         "socket /" + QByteArray(106, 'x') + "\n",
         {std::nullopt, false, "", "/" + QString(106, u'x')}},
        {"a socket path that is no UTF-8", "socket /run/\xff.socket\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunningAgent::parse(c.note), c.facts);
    }
}

TEST(RunningAgent, TheUnitIsTheServicesOnlyWhenTheServiceManagerStartedIt) {
    struct Case {
        const char* name;
        QByteArray cgroup;
        bool asService;
        QString unit;
    };
    const QByteArray service =
        "0::/user.slice/user-1000.slice/user@1000.service/app.slice/vantle-agent.service\n";
    const std::vector<Case> cases{
        {"the unit", service, true, "vantle-agent.service"},
        {"not started as a service", service, false, ""},
        {"a terminal's scope",
         "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
         "vte-spawn-1.scope\n",
         true, ""},
        {"version 1 lines only", "1:name=systemd:/x.service\n", true, ""},
        {"nothing", "", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunningAgent::serviceUnit(c.cgroup, c.asService), c.unit);
    }
}

TEST(RunningAgent, ASecondStartSaysThePortAndHowToStop) {
    struct Case {
        const char* name;
        std::optional<qint64> pid;
        RunningAgent::Facts facts;
        QStringList lines;
    };
    const std::vector<Case> cases{
        {"in a terminal",
         42,
         {8765, true, ""},
         {"Vantle is already running (pid 42), listening for phones on port 8765",
          "to stop it: Ctrl-C in its terminal, or kill 42"}},
        {"as the service",
         42,
         {8765, true, "vantle-agent.service"},
         {"Vantle is already running (pid 42), listening for phones on port 8765",
          "to stop it: systemctl --user stop vantle-agent"}},
        {"waiting for its port",
         42,
         {8765, false, ""},
         {"Vantle is already running (pid 42), waiting for port 8765, which another program "
          "holds",
          "to stop it: Ctrl-C in its terminal, or kill 42"}},
        {"an older agent that wrote nothing",
         42,
         {},
         {"Vantle is already running (pid 42)", "to stop it: Ctrl-C in its terminal, or "
                                                "kill 42"}},
        {"no pid", std::nullopt, {}, {"Vantle is already running"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunningAgent::alreadyRunningLines(c.pid, c.facts), c.lines);
    }
}
