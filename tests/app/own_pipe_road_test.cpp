// The user's own pipe-pane on panes a phone watches, end to end: the built
// vantle-agent as its own process, tmux servers of the test's own (the
// default one and one beside it), narrow panes, and a fake `claude` in each
// running a shell the user types at. Before, during and after the user's
// pipe, with or without -o, the phone gets every line the pane printed, once
// and in order, a line wider than the pane among them.
#include "agent_process_test.h"
#include "support/tmux_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>

#include <map>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

// A shell under the agent's name, at which the user types "echo TEXT".
const char* const kEchoClaude = R"(#!/usr/bin/python3
import os, subprocess, sys
os.chdir(sys.argv[1])
env = dict(os.environ, PS1="$ ")
subprocess.call(["/bin/bash", "--norc", "--noprofile", "-i"], env=env)
)";

class OwnPipeRoadTest : public AgentProcessTest {};

TEST_F(OwnPipeRoadTest, EveryLineBeforeDuringAndAfterTheUsersPipe) {
    struct Pane {
        const char* name;
        const char* socket; // empty: the default server
        bool toggle;        // the user's pipe-pane with -o
        QString folder;
        QString id;
        QString target;
        QByteArray live;
    };
    Pane panes[] = {
        {"default-o", "", true, {}, {}, {}, {}},
        {"beside-o", "other", true, {}, {}, {}, {}},
        {"beside-plain", "other", false, {}, {}, {}, {}},
    };
    ASSERT_TRUE(QDir().mkpath(home.file("bin")));
    const QString fake = writeFakeClaude(home.file("bin"), kEchoClaude);
    ASSERT_FALSE(fake.isEmpty());
    for (Pane& pane : panes) {
        ASSERT_TRUE(QDir().mkpath(home.file(pane.name)));
        pane.folder = QDir(home.file(pane.name)).canonicalPath();
    }
    // Narrow: a line of the user's wider than the pane takes two of its rows.
    TmuxServer byDefault("default-o", fake + " " + panes[0].folder, 40, 20);
    TmuxServer beside("beside-o", fake + " " + panes[1].folder, 40, 20, "other");
    beside.run({"new-session", "-d", "-s", "beside-plain", "-x", "40", "-y", "20",
                fake + " " + panes[2].folder});
    const auto serverOf = [&](const Pane& pane) -> const TmuxServer& {
        return *pane.socket ? beside : byDefault;
    };
    for (Pane& pane : panes)
        pane.target = serverOf(pane).format(pane.name, "#{pane_id}");
    // Typed by the user at each pane's prompt.
    const auto say = [&](const QString& text) {
        for (const Pane& pane : panes) {
            serverOf(pane).run({"send-keys", "-t", pane.target, "-l", "echo " + text});
            serverOf(pane).run({"send-keys", "-t", pane.target, "Enter"});
        }
    };

    const quint16 port = startListeningAgent();
    ASSERT_NE(port, 0);
    TestPhone phone;
    ASSERT_TRUE(pairWithAgent(phone, port));
    ASSERT_TRUE(waitForMessage(
        phone,
        [&](const PhoneMessage& message) {
            for (Pane& pane : panes)
                if (const auto entry = listedIn(message, pane.folder))
                    pane.id = entry->value("id").toString();
            return std::all_of(std::begin(panes), std::end(panes),
                               [](const Pane& pane) { return !pane.id.isEmpty(); });
        },
        60s))
        << "the panes were never listed";
    std::map<QString, Pane*> byId;
    for (Pane& pane : panes) {
        byId[QUuid(pane.id).toString()] = &pane;
        phone.send("history_request", {{"sessionID", pane.id}, {"maxLines", 100}});
    }
    const auto take = [&](const PhoneMessage& message) {
        if (message.type != "output_chunk")
            return;
        const auto found =
            byId.find(QUuid(message.payload.value("sessionID").toString()).toString());
        if (found != byId.end())
            found->second->live +=
                QByteArray::fromBase64(message.payload.value("data").toString().toLatin1());
    };
    // The lines as the phone got them, clean: the program's own are whole lines.
    const auto linesOf = [](const Pane& pane) { return pane.live.split('\n'); };
    const auto everyPane = [&](const QByteArray& line) {
        return std::all_of(std::begin(panes), std::end(panes),
                           [&](const Pane& pane) { return linesOf(pane).contains(line); });
    };
    // Reads the phone's messages until `done`; for a time only to space the
    // user's prints.
    const auto readUntil = [&](const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 60000)
            if (const auto message = phone.next(100ms))
                take(*message);
        return done();
    };
    const auto readFor = [&](qint64 ms, QElapsedTimer& since) {
        while (since.elapsed() < ms)
            if (const auto message = phone.next(10ms))
                take(*message);
    };
    ASSERT_TRUE(readUntil([&] {
        return std::all_of(std::begin(panes), std::end(panes), [&](const Pane& pane) {
            return serverOf(pane).format(pane.target, "#{pane_pipe}") == "1";
        });
    })) << "the agent never piped the panes";
    say("a-line-wider-than-the-pane-" + QString(30, 'x'));
    say("line-one");
    ASSERT_TRUE(readUntil([&] { return everyPane("line-one"); }));

    for (const Pane& pane : panes) {
        QStringList command{"pipe-pane", "-t", pane.target};
        if (pane.toggle)
            command << "-o";
        command << "cat >> " + home.file(QString(pane.name) + ".log");
        serverOf(pane).run(command);
    }
    // Spaced as a user's prints are: within the agent's look at its pipe and after.
    QElapsedTimer piped;
    piped.start();
    readFor(100, piped);
    say("line-two");
    readFor(600, piped);
    say("line-2b");
    readFor(4000, piped);
    say("line-2c");
    EXPECT_TRUE(readUntil([&] { return everyPane("line-2c"); }));

    for (const Pane& pane : panes) {
        SCOPED_TRACE(pane.name);
        const QList<QByteArray> lines = linesOf(pane);
        qsizetype last = -1;
        for (const char* line : {"line-one", "line-two", "line-2b", "line-2c"}) {
            EXPECT_EQ(lines.count(line), 1) << line << " in:\n" << pane.live.toStdString();
            EXPECT_GT(lines.indexOf(line), last) << line << " out of order";
            last = lines.indexOf(line);
        }
    }
}

} // namespace
