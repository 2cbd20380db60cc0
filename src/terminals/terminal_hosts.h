#pragma once

#include "discovery/session_types.h"
#include "runtime/life_guard.h"
#include "terminals/terminal_host_driver.h"

#include <array>
#include <optional>

namespace vantle {

// One terminal host a session may live in, and its implementation. Adding a
// host is a folder under src/terminals and a row here.
struct TerminalHostRow {
    const char* name;
    // The host discovery reports; absent for sessions reported without one,
    // which their process kind places.
    std::optional<TerminalHost::Case> host;
    const TerminalHostDriver& (*driver)();
};

extern const std::array<TerminalHostRow, 6> kTerminalHosts;

// The row that serves a session with this host and kind. A wrapped session
// is served by ptw whatever runs in it; a cmux surface's own process by cmux.
const TerminalHostRow& terminalHostRow(const std::optional<TerminalHost>& host,
                                       const ProcessKind& kind);
inline const TerminalHostDriver& terminalHost(const std::optional<TerminalHost>& host,
                                              const ProcessKind& kind) {
    return terminalHostRow(host, kind).driver();
}
// The host that takes a session's keys: a cmux surface's own process switches
// modes through cmux, even wrapped by ptw; any other as `terminalHost`.
const TerminalHostDriver& terminalKeyHost(const std::optional<TerminalHost>& host,
                                          const ProcessKind& kind);

// Whether a screen read reaches the target's terminal: a cmux surface the
// target names, else as its host says.
bool screenReadable(const ScreenTarget& target);
// One uncached read of the target's screen: a cmux surface it names first,
// then its host's read, made only while `owner` (of the clients it lent)
// still lives.
QCoro::Task<std::optional<QStringList>> readTerminalScreen(TerminalHostDriver::ScreenTools tools,
                                                           ScreenTarget target,
                                                           LifeGuard::Watch owner);

} // namespace vantle
