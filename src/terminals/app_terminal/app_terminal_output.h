#pragma once

#include "terminals/app_terminal/terminal_app_bridge.h"
#include "terminals/polled_output.h"

#include <QString>

#include <optional>

namespace vantle {

// A tab of a terminal application read by script, read whole: a backfill (or a notice when
// nothing can be read), then a read every 0.2 s reporting what changed. Input
// is typed into the tab's tty.
class AppTerminalOutput final : public PolledOutput {
public:
    AppTerminalOutput(PTYSession& pty, QString appName, QString tty);

    const char* name() const override { return "terminal application"; }
    QCoro::Task<bool> send(QByteArray bytes) override;

    const QString& tty() const { return tty_; }

private:
    QCoro::Task<QString> read() override;
    QCoro::Task<void> backfill() override;

    const QString appName_;
    const QString tty_;
    TerminalAppBridge bridge_;
};

} // namespace vantle
