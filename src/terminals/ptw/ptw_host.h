#pragma once

#include "terminals/terminal_host_driver.h"

namespace vantle {

// A session wrapped by ptw: input goes to the wrapper's socket, output is
// its mirror, and the screen is the PTY session's headless one, sized as the
// wrapper's terminal.
class PtwHost final : public TerminalHostDriver {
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
    bool attachOutput(PTYSession& pty) const override;
    void matchScreenSize(PTYSession& pty) const override;
};

const TerminalHostDriver& ptwHost();

} // namespace vantle
