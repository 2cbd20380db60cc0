#pragma once

#include "terminals/terminal_host_driver.h"

namespace vantle {

// A tab of a terminal application (Terminal.app, iTerm2, kitty): typed into
// by the injector, read by the application's scripting or remote control.
class AppTerminalHost final : public TerminalHostDriver {
public:
    QCoro::Task<bool> sendText(const InputTools& tools, Session session, QString text,
                               bool submit) const override;
    QCoro::Task<bool> sendKey(const InputTools& tools, Session session, QString key) const override;
    QCoro::Task<bool> sendNavigationKey(const InputTools& tools, Session session,
                                        QString key) const override;
    QCoro::Task<bool> sendRaw(const InputTools& tools, Session session,
                              QByteArray bytes) const override;
    bool screenReadable(const ScreenTarget& target) const override;
    QCoro::Task<std::optional<QStringList>> readScreen(TerminalScreenReader& reader,
                                                       ScreenTarget target) const override;
};

const TerminalHostDriver& appTerminalHost();

} // namespace vantle
