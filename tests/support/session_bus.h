#pragma once

namespace vantle::test {

// A session bus address that libdbus, QtDBus and GLib refuse at once ("unknown
// transport"), without looking for or starting a bus. Every agent a test or a
// bench starts gets it: with the machine's address it would keep its keys in
// the user's keyring, and without one it would start a bus (and the desktop's
// keyring with its prompt) through the display.
inline constexpr char kNoSessionBus[] = "disabled:";

} // namespace vantle::test
