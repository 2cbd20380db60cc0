#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

namespace vantle {

// Installs what terminal control needs outside the application's own folders.
// Each absorbs its own errors.
class TerminalControlInstallers : public QObject {
    Q_OBJECT
public:
    ~TerminalControlInstallers() override = default;

    // The PTY wrapper, on every start whatever the switch says.
    virtual QCoro::Task<void> installWrapper() = 0;
    // The shell integration, the hook script and the Claude Code hooks, in that
    // order. `switchingOn`: the user is switching terminal control on, so the
    // hook script's interpreter is chosen afresh rather than kept.
    virtual QCoro::Task<void> installHooks(bool switchingOn) = 0;
    // The shell integration block and the Claude Code hook entries; installed
    // programs stay.
    virtual QCoro::Task<void> removeHooks() = 0;

    // One line for the user interface: empty when the last runs achieved
    // everything, else what went wrong.
    virtual QString status() const { return {}; }
    // The user's files the last installHooks or removeHooks wrote, as the
    // user knows them ("~/.bashrc").
    virtual QStringList changedFiles() const { return {}; }

signals:
    void statusChanged();
};

// Installs nothing.
class NullTerminalControlInstallers final : public TerminalControlInstallers {
public:
    QCoro::Task<void> installWrapper() override { co_return; }
    QCoro::Task<void> installHooks(bool) override { co_return; }
    QCoro::Task<void> removeHooks() override { co_return; }
};

} // namespace vantle
