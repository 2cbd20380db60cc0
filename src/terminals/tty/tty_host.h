#pragma once

#include "terminals/app_terminal/app_terminal_host.h"

namespace vantle {

// A bare terminal no host program shows: nothing reads its screen, and only
// keys reach it, through the application injector or the PTY session.
class TtyHost final : public AppTerminalHost {
public:
    QCoro::Task<bool> sendText(const InputTools& tools, Session session, QString text,
                               bool submit) const override;
    QCoro::Task<bool> sendRaw(const InputTools& tools, Session session,
                              QByteArray bytes) const override;
    bool screenReadable(const ScreenTarget& target) const override;
    QCoro::Task<std::optional<QStringList>> readScreen(ScreenTools tools,
                                                       ScreenTarget target) const override;
};

const TerminalHostDriver& ttyHost();

} // namespace vantle
