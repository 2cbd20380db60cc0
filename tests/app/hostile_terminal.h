#pragma once

// The user's terminal with ptw in it, and sizes as an attacker picks them,
// for road tests and benches that flood it: PTW_PATH names the ptw to run.

#include "support/pty_harness.h"
#include "support/test_phone.h"

#include <QFile>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <random>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vantle::test {

// The user's terminal with ptw in it. Its output is read on a thread of its own
// and kept only at its tail, so a flood neither stalls ptw nor fills memory.
class OuterTerminal {
public:
    ~OuterTerminal() { stop(); }

    bool start(const std::vector<std::string>& command, const QString& cwd, int rows, int cols) {
        std::string why;
        const auto pty = openPty(&why);
        if (!pty) {
            error_ = why;
            return false;
        }
        master_ = pty->master;
        const int slave = ::open(pty->slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0 || !resize(rows, cols)) {
            error_ = "cannot open the terminal's slave side";
            return false;
        }
        std::vector<std::string> args{PTW_PATH};
        args.insert(args.end(), command.begin(), command.end());
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        const QByteArray folder = cwd.toLocal8Bit();
        pid_ = ::fork();
        if (pid_ == 0) {
            resetSignalsInChild();
            if (!takeTerminalInChild(slave) || ::chdir(folder.constData()) != 0)
                ::_exit(126);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(slave);
        if (pid_ < 0) {
            error_ = "fork failed";
            return false;
        }
        reader_ = std::thread([this] { readAll(); });
        return true;
    }

    const std::string& error() const { return error_; }

    // The program ptw runs, once it runs.
    qint64 programPid() const {
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid_));
        return children.open(QIODevice::ReadOnly)
                   ? children.readAll().trimmed().split(' ').value(0).toLongLong()
                   : 0;
    }

    // As a window resizes: the kernel tells ptw, which passes it on.
    bool resize(int rows, int cols) {
        winsize size{};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(cols);
        return ::ioctl(master_, TIOCSWINSZ, &size) == 0;
    }

    // Typed by the user.
    bool type(std::string_view bytes) {
        return ::write(master_, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    }

    bool shows(std::string_view text) {
        std::lock_guard lock(mutex_);
        return tail_.find(text) != std::string::npos;
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM); // ptw hangs its program up as it goes
            for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
                ::poll(nullptr, 0, 50);
            if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
            pid_ = -1;
        }
        stopping_ = true;
        if (reader_.joinable())
            reader_.join();
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

private:
    void readAll() {
        char buffer[65536];
        while (!stopping_) {
            pollfd ready{master_, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            const ssize_t got = ::read(master_, buffer, sizeof buffer);
            if (got <= 0) {
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0 && errno == EIO) // the program's side is closed for now
                    ::poll(nullptr, 0, 20);
                continue;
            }
            std::lock_guard lock(mutex_);
            tail_.append(buffer, std::size_t(got));
            if (tail_.size() > kKept)
                tail_.erase(0, tail_.size() - kKept);
        }
    }

    static constexpr std::size_t kKept = 1 << 20;
    int master_ = -1;
    pid_t pid_ = -1;
    std::thread reader_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::string tail_;
    std::string error_;
};

// A size (columns, rows) as an attacker picks one: mostly any from 1x1 to
// `cols` x `rows`, sometimes none at all, negative or the largest there is.
// The same seed picks the same sizes.
inline std::pair<qint64, qint64> hostileSize(std::mt19937_64& random, bool phone, int cols = 300,
                                             int rows = 500) {
    std::uniform_int_distribution<int> pick(0, 19);
    switch (pick(random)) {
    case 0: return {65535, 65535};
    case 1: return {0, 0};
    case 2: return phone ? std::pair<qint64, qint64>{-1, -80} : std::pair<qint64, qint64>{1, 1};
    case 3:
        return phone ? std::pair<qint64, qint64>{4294967296, 24}
                     : std::pair<qint64, qint64>{65535, 1};
    default: {
        std::uniform_int_distribution<int> anyCols(1, cols);
        std::uniform_int_distribution<int> anyRows(1, rows);
        return {anyCols(random), anyRows(random)};
    }
    }
}

// One move of a hostile run, picked by `random`: the terminal or `phone`
// resizes the session to a hostile size within `cols` x `rows`, or the phone
// asks for up to 5000 lines of its history. Says which; nothing when the
// terminal could not be resized.
enum class HostileMove { terminalResize, phoneResize, history };
inline std::optional<HostileMove> hostileMove(std::mt19937_64& random, OuterTerminal& outer,
                                              TestPhone& phone, const QString& sessionID,
                                              int cols = 300, int rows = 500) {
    std::uniform_int_distribution<int> action(0, 8);
    const int picked = action(random);
    if (picked < 4) {
        const auto [width, height] = hostileSize(random, false, cols, rows);
        if (!outer.resize(int(height), int(width)))
            return std::nullopt;
        return HostileMove::terminalResize;
    }
    if (picked < 8) {
        const auto [width, height] = hostileSize(random, true, cols, rows);
        phone.send("terminal_resize",
                   {{"sessionID", sessionID}, {"cols", width}, {"rows", height}});
        return HostileMove::phoneResize;
    }
    std::uniform_int_distribution<int> lines(1, 5000);
    phone.send("history_request", {{"sessionID", sessionID}, {"maxLines", lines(random)}});
    return HostileMove::history;
}

} // namespace vantle::test
