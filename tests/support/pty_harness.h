#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <termios.h>
#include <utility>
#include <vector>

namespace vantle::test {

// Generous by default: tests run on loaded two-core machines.
inline constexpr std::chrono::milliseconds kPtyLimit{30000};

struct PtySpawnOptions {
    std::string program;                                     // a path; PATH is not searched
    std::vector<std::string> args;                           // after the program name
    std::vector<std::pair<std::string, std::string>> setEnv; // added or replaced
    std::vector<std::string> unsetEnv;
    std::string cwd; // empty: the test's own
    unsigned short rows = 24;
    unsigned short cols = 80;
    bool stdinIsTerminal = true; // false: standard input is /dev/null
};

// A new pseudo-terminal: the user's side and the path of the program's side.
struct PtyPair {
    int master = -1; // close-on-exec, blocking
    std::string slavePath;
};
// Opens one; on failure says why in `error`.
std::optional<PtyPair> openPty(std::string* error = nullptr);
// In a forked child, before exec (async-signal-safe calls only): a new session
// with `slave` as its controlling terminal and as standard output and error;
// standard input is the terminal too, or /dev/null. False when the terminal
// could not be taken.
bool takeTerminalInChild(int slave, bool stdinIsTerminal = true);
// In a forked child, before exec: every signal back to its default and none
// blocked, as a program started from a shell finds them (the test process
// ignores SIGPIPE and may block signals).
void resetSignalsInChild();

// A real pseudo-terminal standing in for the user's terminal, with one program
// running on it as the leader of its own session, so that closing the
// terminal hangs the program up as closing a window does.
class PtyHarness {
public:
    PtyHarness() = default;
    ~PtyHarness(); // a program still running is killed and reaped
    PtyHarness(const PtyHarness&) = delete;
    PtyHarness& operator=(const PtyHarness&) = delete;

    bool spawn(const PtySpawnOptions& options);
    const std::string& error() const { return error_; }
    pid_t pid() const { return pid_; }

    // Types the bytes, reading the program's output meanwhile so that neither
    // side can stall the other.
    bool write(std::string_view bytes, std::chrono::milliseconds limit = kPtyLimit);

    // Everything the program has written to the terminal so far.
    const std::string& output() const { return output_; }
    // Reads until the predicate holds for the output, or the limit passes.
    bool readUntil(const std::function<bool(const std::string&)>& done,
                   std::chrono::milliseconds limit = kPtyLimit);
    // Reads until the text appears in the output at or after `from`.
    bool waitForText(std::string_view text, std::size_t from = 0,
                     std::chrono::milliseconds limit = kPtyLimit);
    // Waits until output can be read, without reading it.
    bool waitReadable(std::chrono::milliseconds limit);
    // Reads whatever is there right now, up to about `max` bytes.
    void drain(std::size_t max = SIZE_MAX);

    bool resize(unsigned short rows, unsigned short cols);
    bool signal(int sig);
    // Waits for the program to end, reading its output meanwhile. Gives the
    // status as a shell reports it (128 + signal number for a signal).
    std::optional<int> waitExit(std::chrono::milliseconds limit = kPtyLimit);
    bool exited() const { return status_.has_value(); }
    // Closes the user's side of the terminal.
    void closeTerminal();
    // The attributes of the terminal as the program sees them.
    std::optional<termios> terminalModes() const;

private:
    bool pollMaster(short events, std::chrono::milliseconds wait, short* revents);
    void reap(bool block);

    int master_ = -1;
    int slave_ = -1; // kept open to read the attributes after the program ends
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string output_;
    std::string error_;
};

// A client of a Unix-domain stream socket.
class UnixSocketClient {
public:
    UnixSocketClient() = default;
    ~UnixSocketClient();
    UnixSocketClient(const UnixSocketClient&) = delete;
    UnixSocketClient& operator=(const UnixSocketClient&) = delete;

    bool connect(const std::string& path);
    bool write(std::string_view bytes, std::chrono::milliseconds limit = kPtyLimit);
    // Writes what the socket takes now without waiting; returns the count.
    std::size_t writeSome(std::string_view bytes);
    // Reads whatever is there right now.
    void drain();
    // Reads until the predicate holds for what was received, the peer closes,
    // or the limit passes; true when the predicate holds.
    bool readUntil(const std::function<bool(const std::string&)>& done,
                   std::chrono::milliseconds limit = kPtyLimit);
    bool readAtLeast(std::size_t count, std::chrono::milliseconds limit = kPtyLimit);
    // Reads until the peer closes; true when it did within the limit.
    bool waitClosed(std::chrono::milliseconds limit = kPtyLimit);
    const std::string& received() const { return received_; }
    bool closedByPeer() const { return closed_; }
    int fd() const { return fd_; }
    void close();

private:
    int fd_ = -1;
    bool closed_ = false;
    std::string received_;
};

} // namespace vantle::test
