#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace vantle {

// How a PTY session reaches a Terminal.app or iTerm2 tab it does not own:
// it reads the tab's whole text through AppleScript and types into the tab's
// tty. Each PTY session has its own. Main thread; reads wait off it.
class TerminalAppBridge {
public:
    // The "history" of the first Terminal.app tab on `tty`; empty when there
    // is none or the script cannot run.
    QCoro::Task<QString> readTerminalHistory(QString tty) const;
    // The "content" of the first iTerm2 session on `tty`, the same way.
    QCoro::Task<QString> readITermContents(QString tty) const;
    // Runs an AppleScript with `arguments` handed to its run handler. Gives
    // its standard output, or nothing when osascript cannot run or fails.
    static QCoro::Task<std::optional<QString>> runOsascript(QString script, QStringList arguments);

    // Types `bytes` into the tty's input queue. True only when every byte was
    // typed: the kernel may refuse (it does for unprivileged callers).
    bool typeIntoTTY(const QString& tty, const QByteArray& bytes) const;
};

} // namespace vantle
