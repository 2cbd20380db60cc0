// A program in a tmux pane prints 200,000 lines at once while phones watch:
// the built vantle-agent, a real tmux server of the test's own, and phones
// that read nothing while the lines pour out, one of them connecting in the
// middle of it. Neither is closed, both get the newest line soon after the
// end, and the one that fell behind is told what it missed.
#include "agent_process_test.h"
#include "support/tmux_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

#include <map>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

constexpr int kLines = 200'000;

// Prints half the lines when "go1" appears and the rest when "go2" appears,
// telling the test through the fifo after each half.
const char* const kFloodingClaude = R"(#!/usr/bin/python3
import os, sys, time
os.chdir(sys.argv[1])
control = sys.argv[2]
total = int(sys.argv[3])
sys.stdout.write("ready\r\n")
sys.stdout.flush()
def wait_for(name):
    while not os.path.exists(os.path.join(control, name)):
        time.sleep(0.02)
told = open(os.path.join(control, "fifo"), "w")
wait_for("go1")
sys.stdout.write("".join("burst line %d\n" % n for n in range(1, total // 2 + 1)))
sys.stdout.flush()
told.write("half\n")
told.flush()
wait_for("go2")
sys.stdout.write("".join("burst line %d\n" % n for n in range(total // 2 + 1, total + 1)))
sys.stdout.flush()
told.write("done\n")
told.flush()
while True:
    time.sleep(60)
)";

// What one phone was sent of the pane. A phone places each chunk by its
// number: one that got the pane live before it asked is replayed older
// chunks after newer ones.
struct Watched {
    QUuid session;          // the pane's session: the phone is sent others' too
    std::map<quint64, QByteArray> placed{};
    int chunksAgain = 0;    // numbers that came twice
    QList<int> lines{};     // the numbers of the burst lines, in place
    qint64 skipped = 0;     // the lines its skip lines say it missed
    int skipLines = 0;
    bool sawLast = false;
};

void readOutput(TestPhone& phone, Watched& watched) {
    static const QRegularExpression lastLine(
        QStringLiteral("burst line %1\r?\n").arg(kLines));
    while (auto message = phone.next(0ms)) {
        if (message->type != "output_chunk" ||
            QUuid(message->payload.value("sessionID").toString()) != watched.session)
            continue;
        const auto number = quint64(message->payload.value("sequence").toInteger());
        const auto [at, added] = watched.placed.emplace(
            number, QByteArray::fromBase64(message->payload.value("data").toString().toLatin1()));
        if (!added) {
            ++watched.chunksAgain;
            continue;
        }
        // The last line ends the newest chunk, its start maybe in the one before.
        if (std::next(at) == watched.placed.end()) {
            QByteArray tail = at->second.right(64);
            if (at != watched.placed.begin())
                tail.prepend(std::prev(at)->second.right(64));
            watched.sawLast =
                watched.sawLast || lastLine.match(QString::fromLatin1(tail)).hasMatch();
        }
    }
}

// The lines of what the phone has, placed by number.
void readLines(Watched& watched) {
    static const QRegularExpression burstLine(QStringLiteral("^burst line (\\d+)\\r?$"));
    static const QRegularExpression skipLine(
        QStringLiteral("^\\[(\\d+) lines skipped: output came faster than this phone took it\\]$"));
    QByteArray text;
    for (const auto& [number, data] : watched.placed)
        text += data;
    qsizetype from = 0, end;
    while ((end = text.indexOf('\n', from)) >= 0) {
        const QString line = QString::fromUtf8(text.mid(from, end - from));
        from = end + 1;
        if (const auto match = burstLine.match(line); match.hasMatch()) {
            watched.lines << match.captured(1).toInt();
        } else if (const auto skip = skipLine.match(line); skip.hasMatch()) {
            ++watched.skipLines;
            watched.skipped += skip.captured(1).toLongLong();
        } else if (line.contains("burst") || line.contains("skipped")) {
            ADD_FAILURE() << "a broken line: " << line.left(200).toStdString();
        }
    }
}

qint64 statusKiB(qint64 pid, const QByteArray& field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field + ":"))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Reads one word the flooding program tells through the fifo, without running
// the event loop: the phones read nothing meanwhile.
QByteArray toldByProgram(int fifo) {
    QByteArray word;
    QElapsedTimer timer;
    timer.start();
    while (!word.endsWith('\n') && timer.elapsed() < kWaitLimit.count()) {
        pollfd ready{fifo, POLLIN, 0};
        if (::poll(&ready, 1, int(kWaitLimit.count() - timer.elapsed())) <= 0)
            break;
        char byte;
        if (::read(fifo, &byte, 1) == 1)
            word += byte;
        else if (!(ready.revents & POLLIN))
            break;
    }
    return word.trimmed();
}

class OutputFloodRoadTest : public AgentProcessTest {};

TEST_F(OutputFloodRoadTest, PhonesThatReadNothingOfAFloodStayAndGetItsEnd) {
#if defined(__SANITIZE_ADDRESS__)
    // Its runtime keeps freed memory in quarantine, and the slowed agent
    // cannot keep up with the flood the test times.
    GTEST_SKIP() << "measures the agent's memory and pace, which the sanitizers change";
#endif
    ASSERT_TRUE(QDir().mkpath(home.file("work")) && QDir().mkpath(home.file("bin")) &&
                QDir().mkpath(home.file("control")));
    const QString folder = QDir(home.file("work")).canonicalPath();
    const QString control = QDir(home.file("control")).canonicalPath();
    const QString fifoPath = control + "/fifo";
    ASSERT_EQ(::mkfifo(fifoPath.toLocal8Bit().constData(), 0600), 0);
    const int fifo = ::open(fifoPath.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fifo, 0);
    const QString fake = writeFakeAgent(home.file("bin"), "claude", kFloodingClaude);
    ASSERT_FALSE(fake.isEmpty());
    TmuxServer tmux("flood",
                    fake + " " + folder + " " + control + " " + QString::number(kLines));
    const QString pane = tmux.format("flood", "#{pane_id}");

    const quint16 port = startListeningAgent();
    ASSERT_NE(port, 0);
    TestPhone early;
    ASSERT_TRUE(pairWithAgent(early, port));
    // Found by its process: agents of other programs on the machine are listed too.
    const int panePid = tmux.format(pane, "#{pane_pid}").toInt();
    QString session;
    waitForMessage(
        early,
        [&](const PhoneMessage& message) {
            for (const auto& entry : message.payload.value("sessions").toArray())
                if (entry.toObject().value("pid").toInt() == panePid)
                    session = entry.toObject().value("id").toString();
            return message.type == "session_list" && !session.isEmpty();
        },
        60s);
    ASSERT_FALSE(session.isEmpty()) << "the agent in tmux was never listed";
    early.send("history_request", {{"sessionID", session}, {"maxLines", 10}});
    ASSERT_TRUE(waitUntil([&] { return tmux.format(pane, "#{pane_pipe}") == "1"; }, 60s))
        << "the agent never read the pane";
    Watched first{QUuid(session)};
    ASSERT_TRUE(waitUntil([&] {
        readOutput(early, first);
        return early.pendingCount() == 0;
    }));
    const qint64 rssBefore = statusKiB(agent.processId(), "VmRSS");
    ASSERT_GT(rssBefore, 0);

    // The first half pours out while the early phone reads nothing.
    early.send("heartbeat", {});
    QFile(control + "/go1").open(QIODevice::WriteOnly);
    ASSERT_EQ(toldByProgram(fifo), "half");

    // A phone connects while the agent is still busy with it.
    TestPhone late;
    ASSERT_TRUE(pairWithAgent(late, port)) << "the phone connecting during the flood was refused";
    late.send("heartbeat", {});
    // It opens the session, as a phone does to see its output.
    late.send("history_request", {{"sessionID", session}, {"maxLines", 10}});

    // The second half, neither phone reading, until the pane shows its end.
    early.send("heartbeat", {});
    QFile(control + "/go2").open(QIODevice::WriteOnly);
    ASSERT_EQ(toldByProgram(fifo), "done");
    const QString lastLine = QStringLiteral("burst line %1").arg(kLines);
    QElapsedTimer paneWait;
    paneWait.start();
    while (!tmux.run({"capture-pane", "-p", "-t", pane}).contains(lastLine))
        ASSERT_LT(paneWait.elapsed(), kWaitLimit.count()) << "tmux never showed the last line";
    ::close(fifo);

    // Reading again, each phone gets the newest line; how soon is recorded
    // (catchUpMs), not bounded: a loaded machine decides it.
    Watched second{QUuid(session)};
    QElapsedTimer catchingUp;
    catchingUp.start();
    const bool caughtUp = waitUntil([&] {
        readOutput(early, first);
        readOutput(late, second);
        return first.sawLast && second.sawLast;
    });
    readLines(first);
    readLines(second);
    EXPECT_TRUE(caughtUp) << "early phone: " << first.lines.size() << " lines, the last "
                          << (first.lines.isEmpty() ? 0 : first.lines.last())
                          << "; late phone: " << second.lines.size() << " lines, the last "
                          << (second.lines.isEmpty() ? 0 : second.lines.last());
    EXPECT_EQ(first.chunksAgain, 0);
    EXPECT_EQ(second.chunksAgain, 0);
    RecordProperty("catchUpMs", int(catchingUp.elapsed()));
    EXPECT_TRUE(early.isConnected());
    EXPECT_TRUE(late.isConnected());

    // Every line reached the early phone once or is named as skipped, each
    // notice on a line of its own.
    for (qsizetype i = 1; i < first.lines.size(); ++i)
        ASSERT_LT(first.lines[i - 1], first.lines[i]) << "line " << first.lines[i] << " again";
    EXPECT_EQ(first.lines.size() + first.skipped, kLines);
    for (qsizetype i = 1; i < second.lines.size(); ++i)
        ASSERT_LT(second.lines[i - 1], second.lines[i]) << "line " << second.lines[i] << " again";

    // The agent's memory grew by far less than the flood it passed on.
    const qint64 peak = statusKiB(agent.processId(), "VmHWM");
    RecordProperty("rssBeforeKiB", int(rssBefore));
    RecordProperty("rssPeakKiB", int(peak));
    RecordProperty("earlyLines", int(first.lines.size()));
    RecordProperty("earlySkipped", int(first.skipped));
    RecordProperty("earlySkipLines", first.skipLines);
    RecordProperty("lateLines", int(second.lines.size()));
    EXPECT_LT(peak - rssBefore, 100 * 1024) << "before " << rssBefore << " KiB, peak " << peak;
}

} // namespace
