#include "platform/command_runner.h"

#include "platform/platform_log.h"
#include "platform/wait_list.h"

#include <QCoro/QCoroProcess>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>
#include <QTimer>

#include <unistd.h>

namespace vantle {

namespace {

QString strictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString() : text;
}

// Starts `process` and waits until it runs or could not start. Waiting for
// `started` alone would wait out the whole limit when the program is not
// found or its folder is gone.
QCoro::Task<bool> startProcess(QProcess& process, QIODevice::OpenMode mode,
                               std::chrono::milliseconds limit) {
    WaitList changed;
    QTimer timer;
    timer.setSingleShot(true);
    // Woken from the event loop, not from inside the signal: the caller may end
    // and destroy the process as soon as it resumes. The timer is the context
    // of both connections, so neither outlives this frame.
    const auto wake = [&changed] { changed.wakeAll(); };
    QObject::connect(&process, &QProcess::stateChanged, &timer, wake, Qt::QueuedConnection);
    QObject::connect(&timer, &QTimer::timeout, &timer, wake, Qt::QueuedConnection);
    timer.start(limit);
    process.start(mode);
    while (process.state() == QProcess::Starting && timer.isActive())
        co_await changed;
    co_return process.state() == QProcess::Running;
}

} // namespace

QCoro::Task<CommandResult> runCommand(QString executable, QStringList args, QString cwd,
                                      std::optional<QMap<QString, QString>> environment,
                                      std::chrono::milliseconds timeout,
                                      std::optional<QByteArray> input) {
    CommandResult result;
    // QProcess reports a program that cannot start only once the start times
    // out; a path that names no executable fails here at once instead.
    if (QDir::isAbsolutePath(executable) && !QFileInfo(executable).isExecutable()) {
        result.errorText = QStringLiteral("%1: no executable there").arg(executable);
        co_return result;
    }
    QProcess process;
    process.setProgram(executable);
    process.setArguments(args);
    process.setWorkingDirectory(cwd.isEmpty() ? QStringLiteral("/") : cwd);
    if (!input)
        process.setStandardInputFile(QProcess::nullDevice());
    if (environment) {
        QProcessEnvironment env(QProcessEnvironment::InheritFromParent);
        env.clear(); // a set, empty environment is passed as empty, not inherited
        for (auto it = environment->cbegin(); it != environment->cend(); ++it)
            env.insert(it.key(), it.value());
        process.setProcessEnvironment(env);
        // Qt treats an empty environment as "inherit"; empty it in the child.
        if (environment->isEmpty())
            process.setChildProcessModifier([] { environ = nullptr; });
    }

    const bool started =
        co_await startProcess(process, input ? QIODevice::ReadWrite : QIODevice::ReadOnly, timeout);
    if (!started) {
        result.errorText = process.errorString();
        qCDebug(lcPlatform) << "could not start" << executable << ":" << result.errorText;
        co_return result;
    }
    if (input) {
        process.write(*input);
        process.closeWriteChannel(); // sent once the pipe takes it
    }
    const bool finished = co_await qCoro(process).waitForFinished(timeout);
    if (!finished) {
        process.kill();
        process.waitForFinished(1000); // reaps the killed child; returns at once
        result.timedOut = true;
        result.errorText = QStringLiteral("timed out after %1 ms").arg(timeout.count());
        qCDebug(lcPlatform) << executable << "killed:" << result.errorText;
        co_return result;
    }
    const QByteArray out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();
    result.errorText = strictUtf8(err);
    if (process.exitStatus() != QProcess::NormalExit) {
        result.errorText = process.errorString();
        co_return result;
    }
    result.exitCode = process.exitCode();
    result.ok = result.exitCode == 0;
    if (result.ok)
        result.output = strictUtf8(out);
    co_return result;
}

} // namespace vantle
