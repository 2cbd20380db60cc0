#pragma once

#include "terminals/terminal_host_driver.h"

namespace vantle {

// A session discovery reported without a host: typed into and read like the
// application tab that shows its process's terminal (the table reads a tmux
// session's by its process's pane).
class UnhostedHost final : public KeysThroughApplicationTab {
public:
    QCoro::Task<bool> sendText(const InputTools& tools, Session session, QString text,
                               bool submit) const override;
    QCoro::Task<bool> sendRaw(const InputTools& tools, Session session,
                              QByteArray bytes) const override;
    bool screenReadable(const ScreenTarget& target) const override;
    QCoro::Task<std::optional<QStringList>> readScreen(ScreenTools tools,
                                                       ScreenTarget target) const override;
};

const TerminalHostDriver& unhostedHost();

} // namespace vantle
