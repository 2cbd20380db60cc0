#pragma once

// Who holds the input of a test's X display. A test that clicks or types
// into its windows asks first: a window of another program on top of them
// or with the keyboard (a keyring's password dialog the desktop's bus
// started, say) takes every click, and the test would only time out.

#include <string>
#include <vector>

namespace vantle::test {

// The window on `display` that holds its input and that none of the `own`
// processes made: the topmost visible window of another program, or the
// one with the keyboard focus, said with its class, title and program (and
// whether the keyboard or pointer is grabbed). Empty when only the test's
// own windows are shown. A window without a process id is its maker's when
// another window of that X client has one.
std::string foreignInputHolder(const std::string& display, const std::vector<long>& own);

} // namespace vantle::test
