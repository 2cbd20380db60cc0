#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantle::test {

// A stand-in for cmux's control socket. It answers the line commands
// "auth", "list_workspaces" and "list_surfaces" and the JSON requests
// "surface.read_text", "surface.send_text" and "surface.send_key", one
// connection at a time. With a password set, everything but "auth" is refused
// with "ERROR: Access denied — send auth first" until the connection
// authenticated. Like cmux, it keeps a connection open after "auth" and after
// JSON requests and closes it after answering any other line command (unless
// `keepOpen`).
class FakeCmux {
public:
    struct Workspace {
        std::string uuid;
        std::string title;                 // printed after the uuid
        std::vector<std::string> surfaces; // surface uuids
    };
    struct Options {
        std::string password;
        bool keepOpen = false; // never close after a line command: the client waits out its limit
        bool hang = false;     // read requests, never answer
        int splitDelayMs = 0;  // write every reply in two pieces this far apart
    };

    explicit FakeCmux(std::string socketPath);
    FakeCmux(std::string socketPath, Options options);
    ~FakeCmux();
    FakeCmux(const FakeCmux&) = delete;
    FakeCmux& operator=(const FakeCmux&) = delete;

    bool listening() const { return listenFd_ >= 0; }
    const std::string& socketPath() const { return socketPath_; }

    void setWorkspaces(std::vector<Workspace> workspaces);
    // The exact text of the next "list_workspaces" replies (instead of the list).
    void setWorkspaceReply(std::string reply);
    void setScreenText(const std::string& surface, std::string text);

    // Every request line received, in order (auth lines included).
    std::vector<std::string> received();
    int connections() const { return connections_.load(); }

private:
    void run();
    void serve(int fd);
    std::string answer(const std::string& line, bool& authed, bool& close);
    void reply(int fd, const std::string& text);

    std::string socketPath_;
    Options options_;
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::mutex mutex_;
    std::vector<Workspace> workspaces_;
    std::string workspaceReply_;
    bool rawWorkspaceReply_ = false;
    std::map<std::string, std::string> screens_;
    std::vector<std::string> received_;
    std::atomic<int> connections_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace vantle::test
