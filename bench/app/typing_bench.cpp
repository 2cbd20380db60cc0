// Typing through the built agent (headless, its own port, home and tmux
// server): fake `claude` programs under the real ptw that echo every byte
// they read and note it in a file, one more in a real tmux pane, and one
// paired phone on loopback.
//   - keystroke echo: sessions typed into at once, one key each 30 times a
//     second, each key timed from "send_input" at the phone to its echo in an
//     "output_chunk" at the phone; p50, p99 and the worst;
//   - bursts: keys (letters, every third a Down) sent with no wait at all to
//     one wrapped session and to the tmux pane; how many bytes arrived, in
//     order or not, and the time until the last one was read by the program.
//
//   bench_app_typing [sessions,...] [keys per session] [burst sizes,...] [agent program]
//
// Defaults: "1,3,10,20" sessions, 150 keys each, bursts of "100,1000,10000",
// the vantle-agent of this build (another build's, to compare). Exits non-zero
// when the setup fails.

#include "support/agent_bench_home.h"
#include "support/pty_harness.h"
#include "support/test_phone.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

// Echoes every byte it reads and appends it to the file it is given.
const char* const kEchoAndNote = R"(#!/usr/bin/python3
import os, sys, tty
tty.setraw(0)
os.write(1, b"ready to type\r\n")
with open(sys.argv[1], "ab", buffering=0) as log:
    while True:
        data = os.read(0, 4096)
        if not data:
            break
        log.write(data)
        os.write(1, data)
)";

int failWith(const char* what) {
    std::fprintf(stderr, "bench_app_typing: %s\n", what);
    return 1;
}

QList<int> numbers(const char* list) {
    QList<int> result;
    for (const QByteArray& item : QByteArray(list).split(','))
        if (item.toInt() > 0)
            result << item.toInt();
    return result;
}

QString tmux(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral("/usr/bin/tmux"), args);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void report(const QString& what, std::vector<double> ms, int missed) {
    if (ms.empty()) {
        std::printf("%s: no echo came back (%d missed)\n", qPrintable(what), missed);
        return;
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * ms.size()))]; };
    std::printf("%s: %zu samples, p50 %.2f ms, p99 %.2f ms, worst %.2f ms, %d not echoed\n",
                qPrintable(what), ms.size(), at(0.5), at(0.99), ms.back(), missed);
    std::fflush(stdout);
}

struct Wrapped {
    QString folder;
    QString log;
    QString id;
    std::unique_ptr<PtyHarness> terminal;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QList<int> sessionCounts = numbers(argc > 1 ? argv[1] : "1,3,10,20");
    const int keys = argc > 2 ? std::atoi(argv[2]) : 150;
    const QList<int> bursts = numbers(argc > 3 ? argv[3] : "100,1000,10000");
    if (sessionCounts.isEmpty() || keys < 1)
        return failWith("counts must be positive");

    QTemporaryDir tmuxHome;
    qputenv("TMUX_TMPDIR", tmuxHome.path().toUtf8());
    qunsetenv("TMUX");
    BenchAgent started;
    const QString whyNot =
        started.start(argc > 4 ? QString::fromLocal8Bit(argv[4]) : VANTLE_AGENT_PATH);
    if (!whyNot.isEmpty())
        return failWith(qPrintable(whyNot));
    const QString home = QDir(started.home.path()).canonicalPath();

    const int most = *std::max_element(sessionCounts.begin(), sessionCounts.end());
    std::vector<Wrapped> wrapped(static_cast<size_t>(most));
    for (int i = 0; i < most; ++i) {
        Wrapped& w = wrapped[size_t(i)];
        w.folder = home + QStringLiteral("/work-%1").arg(i);
        w.log = w.folder + "/typed.log";
        QDir().mkpath(w.folder);
        const QString fake = writeFakeClaude(w.folder, kEchoAndNote);
        w.terminal = std::make_unique<PtyHarness>();
        PtySpawnOptions spawn;
        spawn.program = PTW_PATH;
        spawn.args = {fake.toStdString(), w.log.toStdString()};
        spawn.cwd = w.folder.toStdString();
        if (!w.terminal->spawn(spawn) || !w.terminal->waitForText("ready to type"))
            return failWith("ptw did not start a fake agent");
    }
    const QString paneFolder = home + "/pane";
    const QString paneLog = paneFolder + "/typed.log";
    QDir().mkpath(paneFolder);
    const QString paneFake = writeFakeClaude(paneFolder, kEchoAndNote);
    tmux({"-f", "/dev/null", "new-session", "-d", "-s", "typing", "-c", paneFolder, "-x", "120",
          "-y", "40", paneFake + " " + paneLog});
    const int panePid = tmux({"display-message", "-p", "-t", "typing", "#{pane_pid}"}).toInt();
    if (panePid <= 0)
        return failWith("tmux did not start");

    const auto drainAll = [&] {
        for (Wrapped& w : wrapped)
            w.terminal->drain();
    };
    TestPhone phone;
    QElapsedTimer sinceHeartbeat;
    sinceHeartbeat.start();
    // Reads what the phone got, keeping terminals drained and the phone
    // heard, until `done` holds or `limit` passes.
    const auto pump = [&](const std::function<void(const PhoneMessage&)>& take,
                          const std::function<bool()>& done, std::chrono::milliseconds limit) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < limit.count()) {
            if (sinceHeartbeat.elapsed() > 10000) {
                phone.send("heartbeat", {});
                sinceHeartbeat.start();
            }
            while (auto message = phone.next(0ms))
                take(*message);
            drainAll();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        return done();
    };

    QString code;
    pump([](const PhoneMessage&) {},
         [&] {
             QFile file(home + "/.local/share/app.vantle.agent/pairing.json");
             if (file.open(QIODevice::ReadOnly))
                 code = QJsonDocument::fromJson(file.readAll()).object().value("code").toString();
             return !code.isEmpty();
         },
         20s);
    if (code.isEmpty())
        return failWith("no pairing code");
    bool connected = false;
    for (int i = 0; i < 100 && !connected; ++i)
        connected =
            phone.connectTo(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(started.port)), 1s);
    if (!connected || !phone.pair(code))
        return failWith("the phone could not pair");

    QString paneID;
    const auto listed = [&](const PhoneMessage& message) {
        if (message.type != "session_list")
            return;
        for (const auto& value : message.payload.value("sessions").toArray()) {
            const QJsonObject entry = value.toObject();
            for (Wrapped& w : wrapped)
                if (entry.value("workingDirectory").toString() == w.folder)
                    w.id = entry.value("id").toString();
            if (entry.value("pid").toInt() == panePid)
                paneID = entry.value("id").toString();
        }
    };
    const bool allListed = pump(
        listed,
        [&] {
            return !paneID.isEmpty() &&
                   std::all_of(wrapped.begin(), wrapped.end(),
                               [](const Wrapped& w) { return !w.id.isEmpty(); });
        },
        60s);
    if (!allListed)
        return failWith("not every session was listed");
    // Their output asked for, which makes it reach the phone live.
    for (const Wrapped& w : wrapped)
        phone.send("history_request", {{"sessionID", w.id}, {"maxLines", 20}});
    pump([](const PhoneMessage&) {}, [] { return false; }, 2s);

    const auto sendKey = [&](const QString& id, char key) {
        phone.send("send_input",
                   {{"sessionID", id}, {"data", QString(QByteArray(1, key).toBase64())}});
    };

    for (const int count : sessionCounts) {
        std::vector<double> ms;
        int missed = 0;
        QElapsedTimer clock;
        clock.start();
        for (int tick = 0; tick < keys; ++tick) {
            const char key = char('a' + tick % 26);
            std::vector<qint64> sentAt(size_t(count), -1);
            for (int s = 0; s < count; ++s) {
                sentAt[size_t(s)] = clock.nsecsElapsed();
                sendKey(wrapped[size_t(s)].id, key);
            }
            int pending = count;
            pump(
                [&](const PhoneMessage& message) {
                    if (message.type != "output_chunk")
                        return;
                    const QString id = message.payload.value("sessionID").toString();
                    const QByteArray data =
                        QByteArray::fromBase64(message.payload.value("data").toString().toLatin1());
                    for (int s = 0; s < count; ++s)
                        if (wrapped[size_t(s)].id == id && sentAt[size_t(s)] >= 0 &&
                            data.contains(key)) {
                            ms.push_back((clock.nsecsElapsed() - sentAt[size_t(s)]) / 1e6);
                            sentAt[size_t(s)] = -1;
                            --pending;
                        }
                },
                [&] { return pending == 0; }, 10s);
            missed += pending;
            // 30 keys a second for each session, while the echoes keep up.
            const qint64 next = qint64(tick + 1) * 1000000000 / 30;
            pump([](const PhoneMessage&) {}, [&] { return clock.nsecsElapsed() >= next; }, 1s);
        }
        report(QStringLiteral("keystroke echo, %1 session(s) at 30 keys/s").arg(count), ms, missed);
    }

    for (const int size : bursts) {
        for (const auto& [name, id, log] : {std::tuple{"ptw", wrapped[0].id, wrapped[0].log},
                                            std::tuple{"tmux", paneID, paneLog}}) {
            const qsizetype before = fileBytes(log).size();
            QByteArray expected;
            QElapsedTimer timer;
            timer.start();
            // Letters typed as text, every third key a Down as raw bytes.
            for (int i = 0; i < size; ++i) {
                const QByteArray key =
                    i % 3 == 2 ? QByteArray("\x1b[B") : QByteArray(1, char('a' + i % 26));
                expected += key;
                phone.send("send_input",
                           {{"sessionID", id}, {"data", QString::fromLatin1(key.toBase64())}});
            }
            // Done when every key arrived, or nothing more came for 10 s.
            qsizetype seen = before;
            QElapsedTimer quiet;
            quiet.start();
            qint64 lastAt = 0;
            pump([](const PhoneMessage&) {},
                 [&] {
                     const qsizetype now = fileBytes(log).size();
                     if (now != seen) {
                         seen = now;
                         lastAt = timer.elapsed();
                         quiet.start();
                     }
                     return now - before >= expected.size() || quiet.elapsed() > 10000;
                 },
                 600s);
            const QByteArray arrived = fileBytes(log).mid(before);
            std::printf("burst of %d keys into %s: %lld of %lld bytes arrived, %s, last read after "
                        "%lld ms\n",
                        size, name, static_cast<long long>(arrived.size()),
                        static_cast<long long>(expected.size()),
                        arrived == expected ? "in order" : "NOT in order",
                        static_cast<long long>(lastAt));
            std::fflush(stdout);
        }
    }

    tmux({"kill-server"});
    started.process.terminate();
    started.process.waitForFinished(10000);
    return 0;
}
