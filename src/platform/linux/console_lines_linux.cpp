#include "platform/console_lines.h"

#include <QSocketNotifier>

#include <cerrno>
#include <unistd.h>

namespace vantle {

ConsoleLines::ConsoleLines(int descriptor, QObject* parent)
    : QObject(parent), descriptor_(descriptor) {
    notifier_ = new QSocketNotifier(descriptor_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readSome(); });
}

ConsoleLines::~ConsoleLines() = default;

bool ConsoleLines::listening() const {
    return notifier_->isEnabled();
}

void ConsoleLines::readSome() {
    // One read per wake-up: the descriptor is readable, so it does not block.
    char buffer[512];
    const ssize_t got = ::read(descriptor_, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (got <= 0) {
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
