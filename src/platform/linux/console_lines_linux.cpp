#include "platform/console_lines.h"

#include "runtime/clock.h"

#include <QPointer>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vantle {

bool streamIsTerminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

namespace {

// The same terminal opened again without waiting. Setting O_NONBLOCK on the
// descriptor itself would change the description the shell shares with us.
// -1 when the descriptor is no terminal or cannot be opened again.
int openTerminalAgain(int descriptor) {
    if (::isatty(descriptor) != 1)
        return -1;
    const QByteArray path = "/proc/self/fd/" + QByteArray::number(descriptor);
    return ::open(path.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

} // namespace

ConsoleLines::ConsoleLines(int descriptor, QObject* parent)
    : QObject(parent), descriptor_(descriptor), reading_(openTerminalAgain(descriptor)) {
    notifier_ = new QSocketNotifier(reading_ >= 0 ? reading_ : descriptor_,
                                    QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readSome(); });
}

ConsoleLines::~ConsoleLines() {
    waits_.cancel();
    delete notifier_;
    if (reading_ >= 0)
        ::close(reading_);
}

bool ConsoleLines::listening() const {
    return !ended_;
}

void ConsoleLines::readSome() {
    // A job in the background that reads its terminal is stopped (SIGTTIN):
    // while another job holds the terminal, look again a little later.
    if (::isatty(descriptor_) == 1 && ::tcgetpgrp(descriptor_) != ::getpgrp()) {
        notifier_->setEnabled(false);
        [](QPointer<ConsoleLines> self, CancelToken token) -> QCoro::Task<void> {
            auto waiting = Clock::current().sleep(kBackgroundCheck, token);
            const bool waited = co_await waiting;
            if (waited && self && !self->ended_)
                self->notifier_->setEnabled(true);
        }(QPointer<ConsoleLines>(this), waits_);
        return;
    }
    // Only what is there: a read that waits would hold the main thread. A
    // terminal's own opening never waits; a pipe announced with nothing in it
    // is at its end.
    char buffer[512];
    ssize_t got = 0;
    if (reading_ >= 0) {
        got = ::read(reading_, buffer, sizeof buffer);
    } else {
        int available = 0;
        if (::ioctl(descriptor_, FIONREAD, &available) != 0)
            available = 0;
        got = ::read(descriptor_, buffer, size_t(std::clamp(available, 1, int(sizeof buffer))));
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (got <= 0) {
        ended_ = true;
        notifier_->setEnabled(false);
        return;
    }
    for (ssize_t i = 0; i < got; ++i) {
        if (buffer[i] != '\n') {
            if (partial_.size() < kMaxLine)
                partial_.append(buffer[i]);
            else
                overlong_ = true;
            continue;
        }
        const QString line = QString::fromUtf8(partial_).trimmed();
        const bool drop = overlong_;
        partial_.clear();
        overlong_ = false;
        if (!drop && onLine)
            onLine(line);
    }
}

} // namespace vantle
