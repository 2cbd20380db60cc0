#pragma once

#include "state/classifier/agent_screen_state.h"

#include <QVarLengthArray>

// Numbered menus: every kept line is read as a numbered line once, and the
// options and the question are taken from those reads.
namespace vantle::numbered_menu {

struct Entry {
    qint64 number;
    QStringView text; // points into the screen line
};

using Reads = QVarLengthArray<std::optional<Entry>, 45>;

std::optional<Entry> readLine(QStringView line);
// Whether the text holds something shaped like a numbered option: "\b\d+[.)]\s".
bool hasOptionShape(QStringView text);
Reads readLines(ScreenLines lines);
QList<AgentScreenState::Option> options(const Reads& reads);
std::optional<QString> question(ScreenLines lines, const Reads& reads);

} // namespace vantle::numbered_menu
