#pragma once

#include <QString>

#include <optional>

namespace vantle {

struct WindowSize {
    int cols = 0;
    int rows = 0;
    bool operator==(const WindowSize&) const = default;
};

namespace Pty {

// A new pseudo-terminal pair, neither side our controlling terminal. The master
// is non-blocking so that neither reading nor writing it can stall the caller.
struct Pair {
    enum class Error { none, openFailed, setupFailed, slaveFailed, noSlave };
    int masterFD = -1;
    int slaveFD = -1;
    QString slavePath;
    Error error = Error::none;
    int errorNumber = 0;
};

// On failure both descriptors are closed and `error` tells which step failed.
Pair open();

// The size of the terminal device at `devicePath` (opened non-blocking, never
// as controlling terminal); nothing when it cannot be read or is 0 by 0.
std::optional<WindowSize> windowSize(const QString& devicePath);

// Sets the window size of an open terminal (pixel sizes 0). Sizes outside
// 1..65535 are refused: the kernel fields are 16-bit.
bool setWindowSize(int fd, int cols, int rows);

} // namespace Pty
} // namespace vantle
