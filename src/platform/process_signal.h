#pragma once

#include <optional>

namespace vantle {

// A handle on one running process that stays bound to it even if the process
// ends and its id is reused: signals through it never reach a stranger.
class ProcessHandle {
public:
    // Opens a handle on `pid`; nullopt when no such process exists (or the
    // kernel cannot give a handle).
    static std::optional<ProcessHandle> open(int pid);

    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    ~ProcessHandle();

    // Sends `signal`; false when the process has ended or refused it.
    bool signal(int signal) const;
    // Asks the process to end (SIGTERM); false as for signal.
    bool terminate() const;
    // Ends the process without asking (SIGKILL); false as for signal.
    bool kill() const;
    // Whether the process still exists (signal 0).
    bool isAlive() const { return signal(0); }
    // Whether the process has ended, reaped or not: never blocks.
    bool hasEnded() const;
    int pid() const { return pid_; }

private:
    ProcessHandle(int fd, int pid) : fd_(fd), pid_(pid) {}
    int fd_ = -1;
    int pid_ = 0;
};

// Whether a process with this id exists, this user's or another's. Only for
// a look that does nothing to the process: a handle is what a signal takes.
bool processExists(int pid);

} // namespace vantle
