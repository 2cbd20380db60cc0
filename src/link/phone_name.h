#pragma once

#include <QString>

namespace vantle {

// A phone's name as the agent keeps it: at most `kShownPhoneNameLength`
// characters, every character that does not print (controls, format
// characters, line and paragraph separators, unassigned, private use, lone
// surrogates) replaced by '?', so that it cannot steer a terminal or break a
// line the agent writes. Emoji stay whole: a joiner between two emoji, and
// the tag letters of a subdivision's flag after a black flag, are kept.
// Cut at the limit, never inside a character, a joined pair or a flag.
inline constexpr qsizetype kShownPhoneNameLength = 64;
QString shownPhoneName(const QString& announced);

// How a phone's name appears in the agent's words: in double quotes, with
// every '"' and '\' inside escaped by a '\', so that the name cannot close
// its quotes and pass for what the agent says around it.
QString quotedPhoneName(const QString& name);

} // namespace vantle
