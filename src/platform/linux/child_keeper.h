#pragma once

#include <sys/types.h>

namespace vantle {

// A child in a session of its own runs under a keeper: a process of ours,
// leading that session, that takes in every orphan of it (a child
// subreaper). A daemon that leaves the session with setsid() still becomes
// the keeper's child once its parent exits, whatever else it does (ssh-agent
// also makes its /proc files unreadable to its user), so the keeper can end
// it. The keeper ends every process it holds once the program has ended or on
// SIGTERM (a time limit, quitting, this thread's end), then exits with the
// program's status.
//
// Called in the new process right after fork, by the thread `owner` started
// it from; it runs between fork and exec rules: system calls only. It starts
// `file` (searched on PATH when it holds no '/') with `argv` and `envp`, its
// standard streams on `in`, `out` and `err`, in `cwd`.
[[noreturn]] void runKeeper(pid_t owner, const char* file, char** argv, char** envp, int in,
                            int out, int err, const char* cwd);

} // namespace vantle
