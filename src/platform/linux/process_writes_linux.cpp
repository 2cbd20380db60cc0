#include "platform/process_writes.h"

#include "platform/atomic_file.h"
#include "platform/linux/kernel_text.h"

#include <QList>

#include <atomic>

namespace vantle {

namespace {

std::optional<QByteArray> procText(qint32 pid, const char* relative) {
    // /proc files report a size of 0, so the read is bounded instead.
    FileRead file = readWholeFile(
        QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(relative)), 64 * 1024);
    if (!file.ok)
        return std::nullopt;
    return std::move(file.data);
}

class ProcWrites final : public ProcessWrites {
public:
    std::optional<quint64> writtenBytes(qint32 pid) const override {
        if (pid <= 0)
            return std::nullopt;
        std::optional<quint64> total;
        QList<qint32> pending{pid};
        int counted = 0;
        while (!pending.isEmpty() && counted < kMostProcesses) {
            const qint32 next = pending.takeFirst();
            const auto io = procText(next, "io");
            const auto written = io ? KernelText::parseWrittenChars(*io) : std::nullopt;
            if (!written) {
                if (next == pid)
                    return std::nullopt;
                continue; // a child that just ended
            }
            total = total.value_or(0) + *written;
            ++counted;
            // Launchers start their child from their main thread.
            const QByteArray relative = "task/" + QByteArray::number(next) + "/children";
            if (const auto children = procText(next, relative.constData()))
                pending += KernelText::parseProcessIds(*children);
        }
        return total;
    }
};

const ProcWrites systemWrites;
std::atomic<const ProcessWrites*> currentWrites{nullptr};

} // namespace

const ProcessWrites& ProcessWrites::current() {
    const ProcessWrites* set = currentWrites.load();
    return set ? *set : systemWrites;
}

void ProcessWrites::setCurrent(const ProcessWrites* writes) {
    currentWrites.store(writes);
}

} // namespace vantle
