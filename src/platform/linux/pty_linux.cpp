#include "platform/pty.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace vantle::Pty {

namespace {

Pair failed(Pair pair, Pair::Error error, int errorNumber) {
    if (pair.masterFD >= 0)
        ::close(pair.masterFD);
    pair.masterFD = -1;
    pair.error = error;
    pair.errorNumber = errorNumber;
    return pair;
}

} // namespace

Pair open() {
    Pair pair;
    pair.masterFD = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pair.masterFD < 0)
        return failed(pair, Pair::Error::openFailed, errno);
    if (::grantpt(pair.masterFD) != 0 || ::unlockpt(pair.masterFD) != 0)
        return failed(pair, Pair::Error::setupFailed, errno);
    char name[128] = {};
    if (::ptsname_r(pair.masterFD, name, sizeof name) != 0 || name[0] == '\0')
        return failed(pair, Pair::Error::noSlave, 0);
    pair.slaveFD = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pair.slaveFD < 0)
        return failed(pair, Pair::Error::slaveFailed, errno);
    const int flags = ::fcntl(pair.masterFD, F_GETFL);
    ::fcntl(pair.masterFD, F_SETFL, flags | O_NONBLOCK);
    pair.slavePath = QFile::decodeName(name);
    return pair;
}

std::optional<WindowSize> windowSize(const QString& devicePath) {
    const int fd = ::open(QFile::encodeName(devicePath).constData(),
                          O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    winsize size{};
    const int rc = ::ioctl(fd, TIOCGWINSZ, &size);
    ::close(fd);
    if (rc != 0 || size.ws_col == 0 || size.ws_row == 0)
        return std::nullopt;
    return WindowSize{size.ws_col, size.ws_row};
}

bool setWindowSize(int fd, int cols, int rows) {
    if (fd < 0 || cols < 1 || rows < 1 || cols > 65535 || rows > 65535)
        return false;
    winsize size{};
    size.ws_col = static_cast<unsigned short>(cols);
    size.ws_row = static_cast<unsigned short>(rows);
    return ::ioctl(fd, TIOCSWINSZ, &size) == 0;
}

} // namespace vantle::Pty
