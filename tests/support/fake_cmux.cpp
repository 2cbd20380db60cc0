#include "support/fake_cmux.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vantle::test {

FakeCmux::FakeCmux(std::string socketPath) : FakeCmux(std::move(socketPath), Options{}) {}

FakeCmux::FakeCmux(std::string socketPath, Options options)
    : socketPath_(std::move(socketPath)), options_(std::move(options)) {
    ::unlink(socketPath_.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath_.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0 || ::pipe2(wakePipe_, O_CLOEXEC) != 0) {
        ::close(fd);
        return;
    }
    listenFd_ = fd;
    thread_ = std::thread([this] { run(); });
}

FakeCmux::~FakeCmux() {
    stopping_ = true;
    if (wakePipe_[1] >= 0)
        (void)!::write(wakePipe_[1], "x", 1);
    if (thread_.joinable())
        thread_.join();
    for (int fd : {listenFd_, wakePipe_[0], wakePipe_[1]})
        if (fd >= 0)
            ::close(fd);
    ::unlink(socketPath_.c_str());
}

void FakeCmux::setWorkspaces(std::vector<Workspace> workspaces) {
    const std::lock_guard lock(mutex_);
    workspaces_ = std::move(workspaces);
    rawWorkspaceReply_ = false;
}

void FakeCmux::setWorkspaceReply(std::string reply) {
    const std::lock_guard lock(mutex_);
    workspaceReply_ = std::move(reply);
    rawWorkspaceReply_ = true;
}

void FakeCmux::setScreenText(const std::string& surface, std::string text) {
    const std::lock_guard lock(mutex_);
    screens_[surface] = std::move(text);
}

std::vector<std::string> FakeCmux::received() {
    const std::lock_guard lock(mutex_);
    return received_;
}

void FakeCmux::run() {
    while (!stopping_) {
        pollfd entries[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0 && errno != EINTR)
            return;
        if (stopping_)
            return;
        if (!(entries[0].revents & POLLIN))
            continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++connections_;
        serve(fd);
        ::close(fd);
    }
}

void FakeCmux::serve(int fd) {
    std::string pending;
    bool authed = false;
    char buffer[4096];
    while (!stopping_) {
        pollfd entries[2] = {{fd, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0 && errno != EINTR)
            return;
        if (stopping_ || (entries[1].revents & POLLIN))
            return;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            {
                const std::lock_guard lock(mutex_);
                received_.push_back(line);
            }
            if (options_.hang)
                continue;
            bool close = false;
            reply(fd, answer(line, authed, close));
            if (close)
                return;
        }
    }
}

std::string FakeCmux::answer(const std::string& line, bool& authed, bool& close) {
    if (line.rfind("auth ", 0) == 0) {
        authed = !options_.password.empty() && line.substr(5) == options_.password;
        return authed ? "OK\n" : "ERROR: Invalid password\n";
    }
    const bool json = !line.empty() && line[0] == '{';
    close = !json && !options_.keepOpen;
    if (!options_.password.empty() && !authed)
        return "ERROR: Access denied \u2014 send auth first\n";

    const std::lock_guard lock(mutex_);
    if (line == "list_workspaces") {
        if (rawWorkspaceReply_)
            return workspaceReply_;
        std::string text;
        for (size_t i = 0; i < workspaces_.size(); ++i)
            text +=
                (i == 0 ? "* " : "  ") + workspaces_[i].uuid + " " + workspaces_[i].title + "\n";
        return text;
    }
    if (line.rfind("list_surfaces ", 0) == 0) {
        const std::string id = line.substr(14);
        std::string text;
        for (const Workspace& workspace : workspaces_)
            if (workspace.uuid == id)
                for (size_t i = 0; i < workspace.surfaces.size(); ++i)
                    text += "  " + std::to_string(i) + ": " + workspace.surfaces[i] + " terminal\n";
        return text;
    }
    if (!json)
        return "ERROR: Unknown command\n";
    const QJsonObject request = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    const QString method = request.value("method").toString();
    const QJsonObject params = request.value("params").toObject();
    QJsonObject result;
    if (method == "surface.read_text") {
        const auto screen = screens_.find(params.value("surface_id").toString().toStdString());
        if (screen == screens_.end())
            return "{\"id\":1,\"error\":{\"message\":\"no such surface\"}}\n";
        result.insert("text", QString::fromStdString(screen->second));
    }
    QJsonObject response{{"id", 1}, {"result", result}};
    return QJsonDocument(response).toJson(QJsonDocument::Compact).toStdString() + "\n";
}

void FakeCmux::reply(int fd, const std::string& text) {
    if (options_.splitDelayMs <= 0 || text.size() < 2) {
        (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        return;
    }
    // Split inside a multi-byte character, if there is one, to try the reader.
    size_t half = text.size() / 2;
    for (size_t i = 0; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) >= 0xc0) {
            half = i + 1;
            break;
        }
    (void)!::send(fd, text.data(), half, MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(options_.splitDelayMs));
    (void)!::send(fd, text.data() + half, text.size() - half, MSG_NOSIGNAL);
}

} // namespace vantle::test
