#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace vantle::KeyTexts {

// Key texts with a meaning of their own; any other key text is typed as is.
inline const QString shiftTab = QStringLiteral("\x1b[Z");
inline const QString tab = QStringLiteral("\t");
inline const QString up = QStringLiteral("\x1b[A");
inline const QString down = QStringLiteral("\x1b[B");
inline const QString enter = QStringLiteral("\r");
inline const QString escape = QStringLiteral("\x1b");
inline const QString ctrlC = QStringLiteral("\x03");
// The line-kill character, sent before a submitted text where the line may
// hold something typed already.
inline const QString ctrlU = QStringLiteral("\x15");

// The keys that the hosts which name keys press by name rather than as typed
// bytes; each host names them in its own folder.
enum class Key { enter, tab, shiftTab, up, down, escape, ctrlC, ctrlU, shiftEnter };

// The key whose text this is, exactly; shiftEnter has no text of its own.
std::optional<Key> keyOfText(const QString& text);
// Escape or Ctrl-C sent alone, which the hosts that name keys press by name.
std::optional<Key> interruptKeyOf(const QByteArray& bytes);

} // namespace vantle::KeyTexts
