#pragma once

#include "terminals/terminal_host_driver.h"

namespace vantle {

// A cmux surface, reached through the cmux control socket: the surface of
// a session cmux hosts, or a surface's own process.
class CmuxHost final : public TerminalHostDriver {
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

const TerminalHostDriver& cmuxHost();

} // namespace vantle
