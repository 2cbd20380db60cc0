#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace vantle {

// One line of terminal output as the terminal shows it (LineReader): no
// escape sequence or control character (tab kept), its in-line edits done,
// trimmed; nothing when nothing is left. A move to another row within it
// parts its texts with a space.
std::optional<QString> stripANSI(const QString& line);

// The rows of a source's text (a capture, a surface's or a tab's text) read
// in order by one reader, as a terminal reads them: what a row sets (a
// character set, a capture's line drawing) holds on in the next. One clean
// text per row, empty where it shows nothing.
QStringList cleanRows(const QStringList& rows);

} // namespace vantle
