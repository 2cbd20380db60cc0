#include "platform/osascript.h"

#include <QFileInfo>

namespace vantle::Osascript {

bool runnerExists(const QString& program) {
    return QFileInfo(program).isExecutable();
}

QCoro::Task<CommandResult> run(QString program, QString script, std::chrono::milliseconds timeout) {
    QStringList args{QStringLiteral("-e"), std::move(script)};
    co_return co_await runCommand(std::move(program), std::move(args), QStringLiteral("/"),
                                  std::nullopt, timeout);
}

} // namespace vantle::Osascript
