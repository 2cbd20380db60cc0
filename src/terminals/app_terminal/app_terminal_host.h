#pragma once

#include "terminals/app_terminal/kitty_remote.h"
#include "terminals/terminal_host_driver.h"

namespace vantle {

// A tab of a terminal application (Terminal.app, iTerm2, kitty): typed into
// by the injector, read by the application's scripting or remote control.
class AppTerminalHost final : public TerminalHostDriver {
public:
    VANTLE_TERMINAL_HOST_DRIVER

    // The tab on `tty`: Terminal.app, then iTerm2 (where AppleScript runs),
    // then kitty; never an empty list.
    static QCoro::Task<std::optional<QStringList>> readTab(QString tty, KittyRemote::Target kitty);
};

const TerminalHostDriver& appTerminalHost();

} // namespace vantle
