#include "platform/tty_injector.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vantle {

namespace {

class KernelTtyInjector final : public TtyInjector {
public:
    qsizetype inject(const QString& ttyPath, const QByteArray& bytes) const override {
        const int fd = ::open(QFile::encodeName(ttyPath).constData(),
                              O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return -1;
        qsizetype typed = 0;
        for (const char byte : bytes) {
            int rc;
            do {
                rc = ::ioctl(fd, TIOCSTI, &byte);
            } while (rc != 0 && errno == EINTR);
            if (rc != 0)
                break; // refused (EPERM without the capability, EIO, ...)
            ++typed;
        }
        ::close(fd);
        return typed;
    }
};

std::atomic<const TtyInjector*> installed{nullptr};

} // namespace

const TtyInjector& TtyInjector::current() {
    static const KernelTtyInjector kernel;
    const TtyInjector* injector = installed.load();
    return injector ? *injector : kernel;
}

void TtyInjector::setCurrent(const TtyInjector* injector) {
    installed.store(injector);
}

} // namespace vantle
