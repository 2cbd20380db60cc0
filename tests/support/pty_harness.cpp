#include "support/pty_harness.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vantle::test {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds remaining(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

int shellStatus(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Waits for readiness in slices, so a caller can also watch for the program's end.
short pollOne(int fd, short events, std::chrono::milliseconds wait) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(wait.count()));
    return r > 0 ? p.revents : 0;
}

std::vector<std::string> environmentFor(const PtySpawnOptions& options) {
    std::vector<std::string> env;
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    auto overridden = [&](const std::string& name) {
        if (std::find(options.unsetEnv.begin(), options.unsetEnv.end(), name) !=
            options.unsetEnv.end())
            return true;
        return std::any_of(options.setEnv.begin(), options.setEnv.end(),
                           [&](const auto& kv) { return kv.first == name; });
    };
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        if (!overridden(nameOf(entry)))
            env.push_back(entry);
    }
    for (const auto& [name, value] : options.setEnv)
        env.push_back(name + "=" + value);
    return env;
}

} // namespace

std::optional<PtyPair> openPty(std::string* error) {
    PtyPair pair;
    pair.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pair.master < 0 || ::grantpt(pair.master) < 0 || ::unlockpt(pair.master) < 0) {
        if (error)
            *error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        if (pair.master >= 0)
            ::close(pair.master);
        return std::nullopt;
    }
    char name[128] = {};
    if (::ptsname_r(pair.master, name, sizeof name) != 0) {
        if (error)
            *error = std::string("no name for the terminal's slave side: ") + std::strerror(errno);
        ::close(pair.master);
        return std::nullopt;
    }
    pair.slavePath = name;
    return pair;
}

bool takeTerminalInChild(int slave, bool stdinIsTerminal) {
    ::setsid();
    if (slave < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0)
        return false;
    const int in = stdinIsTerminal ? slave : ::open("/dev/null", O_RDONLY);
    ::dup2(in, STDIN_FILENO);
    ::dup2(slave, STDOUT_FILENO);
    ::dup2(slave, STDERR_FILENO);
    if (slave > STDERR_FILENO)
        ::close(slave);
    return true;
}

void resetSignalsInChild() {
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP)
            ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

PtyHarness::~PtyHarness() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    if (master_ >= 0)
        ::close(master_);
    if (slave_ >= 0)
        ::close(slave_);
}

bool PtyHarness::spawn(const PtySpawnOptions& options) {
    std::optional<PtyPair> pty = openPty(&error_);
    if (!pty)
        return false;
    master_ = pty->master;
    slave_ = ::open(pty->slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        error_ = std::string("cannot open the terminal's slave side: ") + std::strerror(errno);
        return false;
    }
    winsize size{};
    size.ws_row = options.rows;
    size.ws_col = options.cols;
    ::ioctl(master_, TIOCSWINSZ, &size);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);

    // Everything the child needs is built before fork: after it only
    // async-signal-safe calls are allowed (the test process has threads).
    std::vector<std::string> args{options.program};
    args.insert(args.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environmentFor(options);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
    const int slave = slave_;
    const bool stdinIsTerminal = options.stdinIsTerminal;

    pid_ = ::fork();
    if (pid_ < 0) {
        error_ = std::string("fork failed: ") + std::strerror(errno);
        return false;
    }
    if (pid_ == 0) {
        resetSignalsInChild();
        takeTerminalInChild(slave, stdinIsTerminal);
        if (cwd && ::chdir(cwd) < 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return true;
}

bool PtyHarness::pollMaster(short events, std::chrono::milliseconds wait, short* revents) {
    *revents = pollOne(master_, events, wait);
    return *revents != 0;
}

bool PtyHarness::waitReadable(std::chrono::milliseconds limit) {
    short revents = 0;
    return pollMaster(POLLIN, limit, &revents);
}

void PtyHarness::drain(std::size_t max) {
    char buf[65536];
    for (std::size_t taken = 0; taken < max;) {
        ssize_t got = ::read(master_, buf, sizeof buf);
        if (got > 0) {
            output_.append(buf, static_cast<std::size_t>(got));
            taken += static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        return;
    }
}

void PtyHarness::reap(bool block) {
    if (pid_ <= 0 || status_)
        return;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_)
        status_ = shellStatus(status);
}

bool PtyHarness::write(std::string_view bytes, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!bytes.empty()) {
        short revents = 0;
        pollMaster(POLLIN | POLLOUT, std::min(remaining(deadline), std::chrono::milliseconds(50)),
                   &revents);
        if (revents & POLLIN)
            drain();
        if (revents & POLLOUT) {
            ssize_t put = ::write(master_, bytes.data(), std::min<std::size_t>(bytes.size(), 4096));
            if (put > 0)
                bytes.remove_prefix(static_cast<std::size_t>(put));
            else if (put < 0 && errno != EAGAIN && errno != EINTR)
                return false;
        }
        if (Clock::now() >= deadline)
            return bytes.empty();
    }
    return true;
}

bool PtyHarness::readUntil(const std::function<bool(const std::string&)>& done,
                           std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    drain();
    while (!done(output_)) {
        if (Clock::now() >= deadline)
            return false;
        short revents = 0;
        if (pollMaster(POLLIN, std::min(remaining(deadline), std::chrono::milliseconds(50)),
                       &revents))
            drain();
    }
    return true;
}

bool PtyHarness::waitForText(std::string_view text, std::size_t from,
                             std::chrono::milliseconds limit) {
    // Only the new part is searched each time: outputs run to megabytes.
    std::size_t searched = from;
    return readUntil(
        [&](const std::string& out) {
            if (out.size() < searched + text.size())
                return false;
            if (out.find(text, searched) != std::string::npos)
                return true;
            searched = out.size() - text.size() + 1;
            return false;
        },
        limit);
}

bool PtyHarness::resize(unsigned short rows, unsigned short cols) {
    winsize size{};
    size.ws_row = rows;
    size.ws_col = cols;
    // The kernel sends SIGWINCH to the terminal's foreground process group.
    return ::ioctl(master_, TIOCSWINSZ, &size) == 0;
}

bool PtyHarness::signal(int sig) {
    return pid_ > 0 && !status_ && ::kill(pid_, sig) == 0;
}

std::optional<int> PtyHarness::waitExit(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        reap(false);
        if (status_) {
            if (master_ >= 0)
                drain();
            return status_;
        }
        if (Clock::now() >= deadline)
            return std::nullopt;
        short revents = 0;
        if (master_ >= 0 &&
            pollMaster(POLLIN, std::min(remaining(deadline), std::chrono::milliseconds(20)),
                       &revents))
            drain();
        else if (master_ < 0)
            ::poll(nullptr, 0, 20);
    }
}

void PtyHarness::closeTerminal() {
    if (slave_ >= 0) {
        ::close(slave_);
        slave_ = -1;
    }
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

std::optional<termios> PtyHarness::terminalModes() const {
    termios modes{};
    if (slave_ < 0 || ::tcgetattr(slave_, &modes) < 0)
        return std::nullopt;
    return modes;
}

UnixSocketClient::~UnixSocketClient() {
    close();
}

bool UnixSocketClient::connect(const std::string& path) {
    close();
    closed_ = false;
    received_.clear();
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path)
        return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return false;
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        close();
        return false;
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    return true;
}

bool UnixSocketClient::write(std::string_view bytes, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!bytes.empty()) {
        ssize_t put = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (put > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(put));
            continue;
        }
        if (put < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (Clock::now() >= deadline)
            return false;
        pollOne(fd_, POLLOUT, std::min(remaining(deadline), std::chrono::milliseconds(50)));
    }
    return true;
}

std::size_t UnixSocketClient::writeSome(std::string_view bytes) {
    ssize_t put = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return put > 0 ? static_cast<std::size_t>(put) : 0;
}

void UnixSocketClient::drain() {
    readUntil([](const std::string&) { return false; }, std::chrono::milliseconds(0));
}

bool UnixSocketClient::readUntil(const std::function<bool(const std::string&)>& done,
                                 std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    char buf[65536];
    while (!done(received_)) {
        if (closed_ || fd_ < 0)
            return false;
        ssize_t got = ::read(fd_, buf, sizeof buf);
        if (got > 0) {
            received_.append(buf, static_cast<std::size_t>(got));
            continue;
        }
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            closed_ = true;
            continue;
        }
        if (Clock::now() >= deadline)
            return false;
        pollOne(fd_, POLLIN, std::min(remaining(deadline), std::chrono::milliseconds(50)));
    }
    return true;
}

bool UnixSocketClient::readAtLeast(std::size_t count, std::chrono::milliseconds limit) {
    return readUntil([count](const std::string& got) { return got.size() >= count; }, limit);
}

bool UnixSocketClient::waitClosed(std::chrono::milliseconds limit) {
    readUntil([](const std::string&) { return false; }, limit);
    return closed_;
}

void UnixSocketClient::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

} // namespace vantle::test
