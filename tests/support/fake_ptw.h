#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantle::test {

// A stand-in for the ptw wrapper that speaks its socket protocol: it owns a
// real pseudo-terminal, listens on a Unix stream socket, sends each new client
// the last output it kept (up to 262144 bytes) and then every new piece of
// output, and types whatever a client writes into the terminal. It holds at
// most `maxClients` clients and closes a further connection at once. The test
// plays the program inside: print() writes to the terminal, received() tells
// what the program was sent. The terminal is raw, so bytes pass unchanged.
class FakePtw {
public:
    struct Options {
        int maxClients = 8;
        size_t keptBytes = 262144;
    };

    explicit FakePtw(std::string socketPath);
    FakePtw(std::string socketPath, Options options);
    ~FakePtw();
    FakePtw(const FakePtw&) = delete;
    FakePtw& operator=(const FakePtw&) = delete;

    bool listening() const { return listenFd_ >= 0; }
    const std::string& socketPath() const { return socketPath_; }
    // The terminal of the program inside (/dev/pts/N).
    const std::string& ttyPath() const { return ttyPath_; }

    // Output of the program inside.
    void print(std::string_view bytes);
    // Everything the program inside has been sent so far.
    std::string received();
    void setWindowSize(int cols, int rows);

    // While paused the wrapper serves nothing: new connections wait in the
    // listen queue and output waits in the terminal.
    void pause();
    void resume();
    // Closes every client connection, as the wrapper does with a reader that
    // fell too far behind.
    void dropClients();

    int clientCount() const { return clientCount_.load(); }
    int acceptedCount() const { return acceptedCount_.load(); }
    size_t keptBytes() const { return keptSize_.load(); }

private:
    void run();
    void readInside();
    void serveListener();
    bool serveClient(int fd);
    void wake();

    std::string socketPath_;
    Options options_;
    std::string ttyPath_;
    int masterFd_ = -1;
    int slaveWriteFd_ = -1;
    int slaveReadFd_ = -1;
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    int insideWake_[2] = {-1, -1};
    std::string kept_;
    std::vector<int> clients_;
    std::mutex receivedMutex_;
    std::string received_;
    std::atomic<size_t> keptSize_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> paused_{false};
    std::atomic<bool> dropRequested_{false};
    std::atomic<int> clientCount_{0};
    std::atomic<int> acceptedCount_{0};
    std::thread thread_;
    std::thread inside_;
};

} // namespace vantle::test
