#include "platform/command_runner.h"

#include "platform/child_process.h"
#include "runtime/pool_hop.h"

#include <QDir>
#include <QFileInfo>
#include <QThreadPool>

namespace vantle {

namespace {

// Children are started, fed, read and collected on threads of their own,
// which block while they wait. Kept apart from the global pool, whose few
// threads scan the process table and read files.
QThreadPool& commandThreads() {
    static QThreadPool* pool = [] {
        auto* threads = new QThreadPool();
        threads->setMaxThreadCount(16);
        threads->setExpiryTimeout(30000);
        return threads;
    }();
    return *pool;
}

} // namespace

QCoro::Task<CommandResult> runCommand(QString executable, QStringList args, QString cwd,
                                      std::optional<QMap<QString, QString>> environment,
                                      std::chrono::milliseconds timeout,
                                      std::optional<QByteArray> input, ChildSession session) {
    // A path that names no executable fails here, without a thread.
    if (QDir::isAbsolutePath(executable) && !QFileInfo(executable).isExecutable()) {
        CommandResult result;
        result.errorText = QStringLiteral("%1: no executable there").arg(executable);
        co_return result;
    }
    auto running =
        onPool(commandThreads(), [executable = std::move(executable), args = std::move(args),
                                  cwd = std::move(cwd), environment = std::move(environment),
                                  timeout, input = std::move(input), session] {
            return runChildProcess(executable, args, cwd, environment, timeout, input, session);
        });
    co_return co_await running;
}

} // namespace vantle
