#pragma once

#include <QString>

namespace vantle::AppleScripts {

// The scripts that reach Terminal.app and iTerm2 tabs by their tty. Every
// outside value reaches a script as an argument of its run handler (the tty
// first, then the text), never as part of the script's own text.

// Screen reads: the tab's "contents" / the session's "text". They first ask
// System Events whether the application runs, so a read never launches it.
QString terminalContents();
QString iTermText();
// History reads of the terminal application bridge: the whole "history" /
// "content", addressing the application directly.
QString terminalHistory();
QString iTermContents();
// Typing: Terminal.app's "do script" always ends the line, so it serves only
// submitted text; iTerm2's "write text" adds the newline only when asked.
QString terminalDoScript();
QString iTermWriteText(bool submit);

} // namespace vantle::AppleScripts
