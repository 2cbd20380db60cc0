#pragma once

// Whether the installed hook script starts on an interpreter as quick as the
// system's python3. Claude Code waits for its hooks at every event, before
// every tool, so each start's cost holds the agent up; a version manager's
// shim costs ten times the interpreter's own start, and under load its CPU
// slows everything else too.

#include <QString>

namespace vantle::soak {

struct InterpreterVerdict {
    QString interpreter; // from the script's first line
    bool system = false; // it is the system's python3 itself: nothing timed
    double startup = 0;  // seconds to run nothing, the median of a few runs
    double systemStartup = 0;
    bool slow = false;
};

// The system's python3, which the fake agents run on too.
inline constexpr char kSystemPython[] = "/usr/bin/python3";
// More than this later than the system's python3 to start is slow: the same
// interpreter differs by a few milliseconds, a shim by tenths of a second.
inline constexpr double kSlowerStartLimit = 0.2;

InterpreterVerdict checkHookInterpreter(const QString& hookScript);

} // namespace vantle::soak
