#pragma once

#include "terminals/cmux/cmux_input.h"
#include "terminals/terminal_host_driver.h"

namespace vantle {

// A cmux surface, reached through the cmux control socket: the surface of
// a session cmux hosts, or a surface's own process.
class CmuxHost final : public TerminalHostDriver {
public:
    VANTLE_TERMINAL_HOST_DRIVER

    // The lines of scrollback a screen read takes with the screen.
    static constexpr int kScreenLines = 60;
    // The surface's text as clean lines. `errorMeansNothing`: an answer that
    // starts with "ERROR" reads nothing.
    static QCoro::Task<std::optional<QStringList>> readSurface(CmuxInput& cmux, QString surface,
                                                               bool errorMeansNothing);
};

const TerminalHostDriver& cmuxHost();

} // namespace vantle
