#include "terminals/terminal_tools.h"

#include "platform/command_runner.h"

#include <limits>

namespace vantle {

QCoro::Task<std::optional<qint32>> TerminalTools::psParentPID(qint32 pid) {
    QStringList args{"-o", "ppid=", "-p", QString::number(pid)};
    const CommandResult result = co_await runCommand(QStringLiteral("/bin/ps"), std::move(args));
    if (!result.ok)
        co_return std::nullopt;
    bool ok = false;
    const qint64 value = result.output.trimmed().toLongLong(&ok, 10);
    if (!ok || value < std::numeric_limits<qint32>::min() ||
        value > std::numeric_limits<qint32>::max())
        co_return std::nullopt;
    co_return static_cast<qint32>(value);
}

} // namespace vantle
