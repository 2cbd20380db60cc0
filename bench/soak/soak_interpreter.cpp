#include "soak_interpreter.h"

#include "soak_ledger.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace vantle::soak {

namespace {

// Runs are taken in turns with the system's, so that a change of the
// machine's load between them weighs on both alike.
constexpr int kRuns = 9;

// Seconds `program args -c pass` took; a run that fails or hangs counts as
// the time it was given.
double timedStart(const QString& program, QStringList args) {
    constexpr int kLimitMs = 10000;
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    args << "-c"
         << "pass";
    const double began = monotonicNow();
    process.start(program, args);
    if (!process.waitForFinished(kLimitMs)) {
        process.kill();
        process.waitForFinished(kLimitMs);
        return kLimitMs / 1000.0;
    }
    return monotonicNow() - began;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

InterpreterVerdict checkHookInterpreter(const QString& hookScript) {
    InterpreterVerdict verdict;
    QFile file(hookScript);
    QByteArray firstLine;
    if (file.open(QIODevice::ReadOnly))
        firstLine = file.readLine(4096).trimmed();
    QStringList words = QString::fromUtf8(firstLine.mid(2)).split(' ', Qt::SkipEmptyParts);
    if (!firstLine.startsWith("#!") || words.isEmpty()) {
        verdict.slow = true; // no interpreter to judge: the hook cannot run
        return verdict;
    }
    verdict.interpreter = words.takeFirst();
    const QString target = QFileInfo(verdict.interpreter).canonicalFilePath();
    verdict.system = words.isEmpty() && !target.isEmpty() &&
                     target == QFileInfo(QString::fromLatin1(kSystemPython)).canonicalFilePath();
    if (verdict.system)
        return verdict;
    std::vector<double> own, system;
    for (int i = 0; i < kRuns; ++i) {
        own.push_back(timedStart(verdict.interpreter, words));
        system.push_back(timedStart(QString::fromLatin1(kSystemPython), {}));
    }
    verdict.startup = median(own);
    verdict.systemStartup = median(system);
    verdict.slow = verdict.startup - verdict.systemStartup > kSlowerStartLimit;
    return verdict;
}

} // namespace vantle::soak
