#pragma once

#include "terminals/terminal_host_driver.h"

namespace vantle {

// A bare terminal no host program shows: nothing reads its screen, and only
// keys reach it, through the application tab that may show it or the PTY
// session.
class TtyHost final : public KeysThroughApplicationTab {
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
