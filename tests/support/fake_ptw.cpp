#include "support/fake_ptw.h"

#include "support/pty_harness.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

namespace vantle::test {

namespace {

constexpr size_t kBlock = 8192;
constexpr size_t kMaxPathBytes = 107; // as the wrapper: longer paths get no socket

// Like the wrapper: write until done or the first failure.
void writeAll(int fd, const char* data, size_t length, bool socket) {
    while (length > 0) {
        const ssize_t n =
            socket ? ::send(fd, data, length, MSG_NOSIGNAL) : ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        length -= static_cast<size_t>(n);
    }
}

} // namespace

FakePtw::FakePtw(std::string socketPath) : FakePtw(std::move(socketPath), Options{}) {}

FakePtw::FakePtw(std::string socketPath, Options options)
    : socketPath_(std::move(socketPath)), options_(options) {
    if (const std::optional<PtyPair> pty = openPty()) {
        masterFd_ = pty->master;
        ttyPath_ = pty->slavePath;
    }
    const char* name = ttyPath_.c_str();
    slaveWriteFd_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    slaveReadFd_ = ::open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    termios attributes{};
    ::tcgetattr(slaveWriteFd_, &attributes);
    ::cfmakeraw(&attributes);
    ::tcsetattr(slaveWriteFd_, TCSANOW, &attributes);
    setWindowSize(80, 24);

    ::unlink(socketPath_.c_str());
    listenFd_ =
        socketPath_.size() > kMaxPathBytes ? -1 : ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath_.data(), std::min(socketPath_.size(), kMaxPathBytes));
    if (listenFd_ >= 0 &&
        (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
         ::listen(listenFd_, 4) != 0)) {
        if (listenFd_ >= 0)
            ::close(listenFd_);
        listenFd_ = -1;
    }
    ::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK);
    ::pipe2(insideWake_, O_CLOEXEC | O_NONBLOCK);
    thread_ = std::thread([this] { run(); });
    inside_ = std::thread([this] { readInside(); });
}

FakePtw::~FakePtw() {
    stopping_ = true;
    wake();
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(insideWake_[1], &byte, 1);
    thread_.join();
    inside_.join();
    for (int fd : clients_)
        ::close(fd);
    for (int fd : {masterFd_, slaveWriteFd_, slaveReadFd_, listenFd_, wakePipe_[0], wakePipe_[1],
                   insideWake_[0], insideWake_[1]})
        if (fd >= 0)
            ::close(fd);
    if (socketPath_.size() <= kMaxPathBytes)
        ::unlink(socketPath_.c_str());
}

void FakePtw::print(std::string_view bytes) {
    writeAll(slaveWriteFd_, bytes.data(), bytes.size(), false);
}

std::string FakePtw::received() {
    std::lock_guard lock(receivedMutex_);
    return received_;
}

// The program inside reads its terminal all the time, so typed input never
// backs up into the wrapper.
void FakePtw::readInside() {
    while (!stopping_) {
        pollfd entries[2] = {{insideWake_[0], POLLIN, 0}, {slaveReadFd_, POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0 && errno != EINTR)
            return;
        char buffer[kBlock];
        for (;;) {
            const ssize_t n = ::read(slaveReadFd_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            std::lock_guard lock(receivedMutex_);
            received_.append(buffer, static_cast<size_t>(n));
        }
    }
}

void FakePtw::setWindowSize(int cols, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(cols);
    size.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(masterFd_, TIOCSWINSZ, &size);
}

void FakePtw::pause() {
    paused_ = true;
    wake();
}

void FakePtw::resume() {
    paused_ = false;
    wake();
}

void FakePtw::dropClients() {
    dropRequested_ = true;
    wake();
}

void FakePtw::wake() {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakePipe_[1], &byte, 1);
}

void FakePtw::run() {
    bool masterOpen = true;
    while (!stopping_) {
        std::vector<pollfd> entries{{wakePipe_[0], POLLIN, 0}};
        const bool serving = !paused_;
        if (serving) {
            if (masterOpen)
                entries.push_back({masterFd_, POLLIN, 0});
            if (listenFd_ >= 0)
                entries.push_back({listenFd_, POLLIN, 0});
            for (int fd : clients_)
                entries.push_back({fd, POLLIN, 0});
        }
        if (::poll(entries.data(), entries.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        char drain[64];
        while (::read(wakePipe_[0], drain, sizeof drain) > 0) {
        }
        if (dropRequested_.exchange(false)) {
            for (int fd : clients_)
                ::close(fd);
            clients_.clear();
            clientCount_ = 0;
            continue;
        }
        if (!serving || paused_)
            continue;
        for (size_t i = 1; i < entries.size(); ++i) {
            if (!entries[i].revents)
                continue;
            const int fd = entries[i].fd;
            if (fd == masterFd_) {
                char buffer[kBlock];
                const ssize_t n = ::read(masterFd_, buffer, sizeof buffer);
                if (n <= 0) {
                    masterOpen = false;
                    continue;
                }
                kept_.append(buffer, static_cast<size_t>(n));
                if (kept_.size() > options_.keptBytes)
                    kept_.erase(0, kept_.size() - options_.keptBytes);
                keptSize_ = kept_.size();
                for (int client : clients_)
                    writeAll(client, buffer, static_cast<size_t>(n), true);
            } else if (fd == listenFd_) {
                serveListener();
            } else if (!serveClient(fd)) {
                std::erase(clients_, fd);
                clientCount_ = static_cast<int>(clients_.size());
            }
        }
    }
}

void FakePtw::serveListener() {
    const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
        return;
    ++acceptedCount_;
    if (static_cast<int>(clients_.size()) >= options_.maxClients) {
        ::close(client);
        return;
    }
    writeAll(client, kept_.data(), kept_.size(), true);
    clients_.push_back(client);
    clientCount_ = static_cast<int>(clients_.size());
}

bool FakePtw::serveClient(int fd) {
    char buffer[kBlock];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
        ::close(fd);
        return false;
    }
    writeAll(masterFd_, buffer, static_cast<size_t>(n), false);
    return true;
}

} // namespace vantle::test
