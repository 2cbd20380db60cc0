#pragma once

#include "terminals/app_terminal/kitty_remote.h"
#include "terminals/terminal_host_driver.h"

namespace vantle {

// A tab of a terminal application (Terminal.app, iTerm2, kitty): typed into
// by the injector, read by the application's scripting or remote control.
// The hosts whose input goes the same way (a bare tty, no host) build on it.
class AppTerminalHost : public TerminalHostDriver {
public:
    VANTLE_TERMINAL_HOST_DRIVER

    // The tab on `tty`: Terminal.app, then iTerm2 (where AppleScript runs),
    // then kitty; never an empty list.
    static QCoro::Task<std::optional<QStringList>> readTab(QString tty, KittyRemote::Target kitty);
};

const TerminalHostDriver& appTerminalHost();

} // namespace vantle
