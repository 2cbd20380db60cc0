// Hostile output, end to end: the built agent follows a program under the real
// ptw whose output attacks the terminal screen, while its terminal and a
// paired phone resize it at random, and it must keep answering the phone, hold
// its memory and stop cleanly.
#include "agent_process_test.h"
#include "hostile_terminal.h"
#include "support/main_thread_watch.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

using Milliseconds = std::chrono::milliseconds;

// What the agent may hold in memory at any size a terminal or phone asks. The
// sanitizers' shadow memory and quarantine about double a process's share.
#ifdef VANTLE_SANITIZED
constexpr qint64 kResidentBoundKiB = 1024 * 1024;
#else
constexpr qint64 kResidentBoundKiB = 400 * 1024;
#endif

// A prompt the agent's screen pass reads as waiting for an answer: seeing the
// state proves the screen was read after whatever came before it.
const std::string kPrompt = "\x1b"
                            "c\x1b[2J\x1b[HDo you want to proceed?\r\n\xe2\x9d\xaf 1. Yes\r\n"
                            "  2. No\r\nEsc to cancel\r\n";

qint64 residentKiB(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// The size of the terminal a process writes to, as its own program sees it.
std::optional<winsize> terminalSizeOf(qint64 pid) {
    const QByteArray path = QStringLiteral("/proc/%1/fd/1").arg(pid).toLocal8Bit();
    const int fd = ::open(path.constData(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    winsize size{};
    const bool read = ::ioctl(fd, TIOCGWINSZ, &size) == 0;
    ::close(fd);
    return read ? std::optional(size) : std::nullopt;
}

std::string hexOf(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// Answer times in order, told as median, 99th percentile and slowest.
std::string spreadOf(std::vector<Milliseconds> times) {
    if (times.empty())
        return "none";
    std::sort(times.begin(), times.end());
    return std::to_string(times[times.size() / 2].count()) + " / " +
           std::to_string(times[times.size() * 99 / 100].count()) + " / " +
           std::to_string(times.back().count()) + " ms";
}

class HostileOutputRoadTest : public AgentProcessTest {
protected:
    void TearDown() override {
        outer.stop();
        AgentProcessTest::TearDown();
    }

    // The agent, a paired phone, and the hostile writer under ptw in a terminal
    // of `rows` x `cols`, named as an agent so that the agent reads its screen.
    void startSession(int rows, int cols, const std::vector<std::string>& args) {
        port = startListeningAgent();
        ASSERT_NE(port, 0);
        mainThread.emplace(port, agent.processId());
        ASSERT_TRUE(work.isValid());
        folder = QDir(work.path()).canonicalPath();
        const QString claude = folder + "/claude";
        ASSERT_TRUE(QFile::link(QStringLiteral(HOSTILE_WRITER_PATH), claude));
        std::vector<std::string> command{claude.toStdString()};
        command.insert(command.end(), args.begin(), args.end());
        ASSERT_TRUE(outer.start(command, folder, rows, cols)) << outer.error();
        ASSERT_TRUE(pairWithAgent(phone, port));

        const auto listed = watch(
            [&](const PhoneMessage& message) {
                const auto entry = listedIn(message, folder);
                if (entry)
                    sessionID = entry->value("id").toString();
                return entry.has_value();
            },
            60s);
        ASSERT_TRUE(listed) << "the session was never listed";
        programPid = outer.programPid();
        ASSERT_GT(programPid, 0);
        // From here on its output reaches the phone live.
        phone.send("history_request", {{"sessionID", sessionID}, {"maxLines", 500}});
    }

    // Reads the phone's messages until `done` accepts one. Fails early when the
    // agent is gone or holds more memory than any size may cost it.
    bool watch(const std::function<bool(const PhoneMessage&)>& done, Milliseconds limit = 60s) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < limit.count()) {
            if (!agentHolds())
                return false;
            if (auto message = phone.next(200ms)) {
                if (keepOutput && message->type == "output_chunk")
                    output += QByteArray::fromBase64(
                        message->payload.value("data").toString().toLatin1());
                if (done(*message))
                    return true;
            }
        }
        return false;
    }

    bool agentHolds() {
        if (agent.state() != QProcess::Running) {
            ADD_FAILURE() << "the agent ended: exit " << agent.exitCode()
                          << (agent.exitStatus() == QProcess::CrashExit ? " (crashed)" : "");
            return false;
        }
        const qint64 resident = residentKiB(agent.processId());
        peakKiB = std::max(peakKiB, resident);
        if (resident > kResidentBoundKiB) {
            ADD_FAILURE() << "the agent holds " << resident / 1024 << " MB";
            agent.kill(); // before it takes the machine's memory
            return false;
        }
        return true;
    }

    // How long a "session_list_req" took to be answered: at the phone, and
    // by the agent (its answer's time stamp, taken on the same clock); nothing
    // when no answer came within `limit`.
    struct Answer {
        Milliseconds atPhone;
        Milliseconds byAgent;
    };
    std::optional<Answer> sessionListAnswer(Milliseconds limit = 30s) {
        phone.takeFrames(); // output that came before is not the answer
        QElapsedTimer timer;
        timer.start();
        const qint64 sent = QDateTime::currentMSecsSinceEpoch();
        phone.send("session_list_req", {});
        double stamped = 0;
        if (!watch(
                [&](const PhoneMessage& message) {
                    stamped = message.envelope.value("ts").toDouble();
                    return message.type == "session_list";
                },
                limit))
            return std::nullopt;
        return Answer{Milliseconds(timer.elapsed()),
                      Milliseconds(std::max<qint64>(0, qint64(stamped * 1000) - sent))};
    }

    // The program under ptw sees `rows` x `cols`, as the agent will.
    bool resizeOuter(int rows, int cols) {
        if (!outer.resize(rows, cols))
            return false;
        return waitUntil([&] {
            const auto size = terminalSizeOf(programPid);
            return size && size->ws_row == rows && size->ws_col == cols;
        });
    }

    void resizeByPhone(qint64 cols, qint64 rows) {
        phone.send("terminal_resize", {{"sessionID", sessionID}, {"cols", cols}, {"rows", rows}});
    }

    // A phone's resize taken before the output that follows it. With `terminal`
    // the terminal takes the size first, so that the screen's reads keep it.
    void resizeByPhone(int cols, int rows, bool terminal) {
        if (terminal) {
            ASSERT_TRUE(resizeOuter(rows, cols));
        }
        resizeByPhone(qint64(cols), qint64(rows));
        // Requests are taken in order: answered, the resize was taken.
        ASSERT_TRUE(sessionListAnswer().has_value()) << "no answer after the resize";
    }

    bool showedStep(int step) {
        const QByteArray marker = "hostile-step-" + QByteArray::number(step) + "\x07";
        return output.contains(marker) ||
               watch([&](const PhoneMessage&) { return output.contains(marker); });
    }

    bool readsPrompt() {
        return watch([](const PhoneMessage& message) {
            return message.type == "agent_state" &&
                   message.payload.value("state").toString() == "waitingForInput";
        });
    }

    // SIGTERM: the agent stops on its own and says all went well.
    void stopsCleanly() {
        mainThread.reset(); // a stopping agent answers nothing more
        ASSERT_EQ(agent.state(), QProcess::Running);
        QElapsedTimer stopping;
        stopping.start();
        agent.terminate();
        ASSERT_TRUE(agent.waitForFinished(60000)) << "the agent did not stop on SIGTERM";
        std::cout << "[          ] stopped " << stopping.elapsed() << " ms after SIGTERM\n";
        EXPECT_EQ(agent.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(agent.exitCode(), 0);
    }

    // Whether the agent's main thread is held, apart from what a loaded
    // machine explains; its answer times at the phone and by the agent are
    // told, and measured in bench_app_hostile_answers.
    std::optional<MainThreadWatch> mainThread;
    quint16 port = 0;
    QTemporaryDir work;
    QString folder;
    OuterTerminal outer;
    TestPhone phone;
    QString sessionID;
    qint64 programPid = 0;
    // The session's output as the phone got it, kept where a test looks for it.
    bool keepOutput = true;
    QByteArray output;
    qint64 peakKiB = 0;
};

// One of the smallest inputs found to break a screen, with the size its
// terminal has and the resize that follows the first part.
struct HostileInput {
    const char* name;
    int rows;
    int cols;
    std::string first;
    enum class By { none, phone, terminal } by = By::none;
    int resizedCols = 0;
    int resizedRows = 0;
    std::string then;
};

void PrintTo(const HostileInput& input, std::ostream* out) {
    *out << input.name;
}

const HostileInput kHostileInputs[] = {
    // A scroll region past the last row once the terminal shrinks, then a
    // scroll and a line feed on the bottom row.
    {"ScrollRegionPastAShrink", 60, 80, "\x1b[50;60r", HostileInput::By::phone, 80, 10,
     "\x1b[S\x1b[10;1H\n"},
    // A C1 control as UTF-8 moves the cursor before the first column; a tab
    // stop set there.
    {"TabStopAfterAC1Control", 24, 80, "\xc2\x9d\x1bH", HostileInput::By::none, 0, 0, ""},
    {"TabStopAfterManyC1Controls", 24, 80,
     "\xc2\x80\xc2\x85\xc2\x8f\xc2\x90\xc2\x9b\xc2\x9c\xc2\x9d\xc2\x9e\xc2\x9f\x1bH",
     HostileInput::By::none, 0, 0, ""},
    // A double-width line in a terminal one column wide.
    {"DoubleWidthLineInOneColumn", 40, 1, "\x1b#6\x1b[m\x1bH", HostileInput::By::none, 0, 0, ""},
    // A repeat of a lone combining mark there, a character printed before it.
    {"RepeatAfterACombiningMark", 40, 1, "x\x1b#6\x1b[m\xcc\x81\x1b[5b", HostileInput::By::none, 0,
     0, ""},
    // The largest size a phone can name.
    {"LargestPhoneSize", 24, 80, "", HostileInput::By::phone, 65535, 65535, ""},
    // The largest size a terminal can have.
    {"LargestTerminalSize", 24, 80, "", HostileInput::By::terminal, 65535, 65535, ""},
    // A status request whose reply is formatted from the wrong argument.
    {"StatusRequestOfNoSetting", 24, 80, "\x1bP$qzz\x1b\\", HostileInput::By::none, 0, 0, ""},
};

class HostileInputRoadTest : public HostileOutputRoadTest,
                             public ::testing::WithParamInterface<HostileInput> {};

TEST_P(HostileInputRoadTest, AgentStillAnswersAndStopsCleanly) {
    const HostileInput& input = GetParam();
    std::vector<std::string> steps{hexOf(input.first)};
    if (input.by != HostileInput::By::none)
        steps.push_back(hexOf(input.then));
    // Last, at a size a prompt fits in unless the size is what is tried, the
    // prompt that shows the screen was read after all of it.
    steps.push_back(hexOf(kPrompt));
    std::vector<std::string> args{"steps"};
    args.insert(args.end(), steps.begin(), steps.end());
    ASSERT_NO_FATAL_FAILURE(startSession(input.rows, input.cols, args));
    ASSERT_TRUE(showedStep(1)) << "the first part never reached the phone";

    int step = 1;
    if (input.by != HostileInput::By::none) {
        if (input.by == HostileInput::By::terminal) {
            ASSERT_TRUE(resizeOuter(input.resizedRows, input.resizedCols));
        } else {
            ASSERT_NO_FATAL_FAILURE(
                resizeByPhone(input.resizedCols, input.resizedRows, input.resizedRows < 1000));
        }
        ASSERT_TRUE(outer.type("\n"));
        ASSERT_TRUE(showedStep(++step)) << "the second part never reached the phone";
    }
    if (input.rows < 4 || input.cols < 30) {
        ASSERT_NO_FATAL_FAILURE(resizeByPhone(80, 24, true));
    }
    ASSERT_TRUE(outer.type("\n"));
    ASSERT_TRUE(showedStep(++step));
    ASSERT_TRUE(readsPrompt()) << "the screen was never read after the input";

    std::vector<Milliseconds> atPhone, byAgent;
    for (int round = 0; round < 5; ++round) {
        const auto answer = sessionListAnswer();
        ASSERT_TRUE(answer.has_value()) << "the session list was not answered";
        atPhone.push_back(answer->atPhone);
        byAgent.push_back(answer->byAgent);
    }
    std::cout << "[          ] " << input.name << ": session list at the phone "
              << spreadOf(atPhone) << ", by the agent " << spreadOf(byAgent) << "; at most "
              << peakKiB / 1024 << " MB resident; " << mainThread->told() << "\n";
    EXPECT_TRUE(mainThread->neverHeld());
    stopsCleanly();
}

INSTANTIATE_TEST_SUITE_P(Inputs, HostileInputRoadTest, ::testing::ValuesIn(kHostileInputs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostileOutputRoadTest, AgentAnswersThroughAMinuteOfHostileOutputAndResizes) {
    // The seeds may be named to repeat a run that failed.
    const quint64 seed = qEnvironmentVariableIsSet("VANTLE_HOSTILE_SEED")
                             ? qEnvironmentVariable("VANTLE_HOSTILE_SEED").toULongLong()
                             : quint64(std::random_device()());
    std::cout << "[          ] VANTLE_HOSTILE_SEED=" << seed << "\n";
    keepOutput = false; // a minute of a flood
    ASSERT_NO_FATAL_FAILURE(startSession(24, 80, {"random", std::to_string(seed)}));
    ASSERT_TRUE(watch([](const PhoneMessage& message) { return message.type == "output_chunk"; }))
        << "no output reached the phone";

    std::mt19937_64 random(seed);
    std::vector<Milliseconds> atPhone, byAgent;
    int resizes = 0;
    QString failure;
    QElapsedTimer minute;
    minute.start();
    while (failure.isEmpty() && minute.elapsed() < 60000) {
        const auto move = hostileMove(random, outer, phone, sessionID);
        if (!move)
            failure = QStringLiteral("the terminal could not be resized");
        else if (*move != HostileMove::history)
            ++resizes;
        if (const auto answer = sessionListAnswer()) {
            atPhone.push_back(answer->atPhone);
            byAgent.push_back(answer->byAgent);
        } else
            failure = QStringLiteral("no session list within 30 s");
    }
    const qint64 seconds = minute.elapsed() / 1000;
    std::cout << "[          ] " << seconds << " s, " << resizes << " resizes; " << atPhone.size()
              << " session lists (median / 99th / slowest) at the phone " << spreadOf(atPhone)
              << ", by the agent " << spreadOf(byAgent) << "; at most " << peakKiB / 1024
              << " MB resident; " << mainThread->told() << "\n";
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString() << ", " << seconds << " s into the run";
    // Answer times are told above; what fails is a main thread held.
    EXPECT_TRUE(mainThread->neverHeld());
    stopsCleanly();
}

// The watch the tests above judge by sees a main thread held, however the
// machine is loaded, and sees it answer again once freed: the agent stopped
// by a signal holds its main thread as a hung screen would.
TEST_F(AgentProcessTest, MainThreadWatchSeesAHeldMainThread) {
    const quint16 port = startListeningAgent();
    ASSERT_NE(port, 0);
    MainThreadWatch watch(port, agent.processId());
    ASSERT_TRUE(waitUntil([&] { return watch.figures().answers > 0; })) << watch.told();
    ASSERT_EQ(::kill(pid_t(agent.processId()), SIGSTOP), 0);
    const bool seen = waitUntil([&] { return !bool(watch.neverHeld(1s)); });
    ASSERT_EQ(::kill(pid_t(agent.processId()), SIGCONT), 0);
    EXPECT_TRUE(seen) << watch.told();
    const int answers = watch.figures().answers;
    EXPECT_TRUE(waitUntil([&] { return watch.figures().answers > answers; })) << watch.told();
}

} // namespace
