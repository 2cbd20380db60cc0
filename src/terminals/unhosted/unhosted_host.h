#pragma once

#include "terminals/app_terminal/app_terminal_host.h"

namespace vantle {

// A session discovery reported without a host: typed into like an
// application tab, its screen read from the application showing its terminal
// (the table reads a tmux session's by its process's pane).
class UnhostedHost final : public AppTerminalHost {
public:
    QCoro::Task<std::optional<QStringList>> readScreen(ScreenTools tools,
                                                       ScreenTarget target) const override;
};

const TerminalHostDriver& unhostedHost();

} // namespace vantle
