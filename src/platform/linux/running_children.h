#pragma once

#include <QtGlobal>

#include <atomic>
#include <sys/types.h>

// The children under way, so that endRunningChildren() can end them. An id
// leaves the list before it is reaped, so a signal sent through the list
// never reaches a stranger that took the id over.
namespace vantle::RunningChildren {

struct Child {
    bool keeper = false;                // runs under a keeper
    std::atomic<bool>* ended = nullptr; // set when the stop ended it
};

// How many stops there have been so far: taken before a child starts and
// handed to list().
quint64 stopsNow();
// A child started before a stop that it missed (it was not listed yet) is
// ended at once, as the stop would have.
void list(pid_t pid, const Child& child, quint64 stopsBeforeStart);
void unlist(pid_t pid);

} // namespace vantle::RunningChildren
