#pragma once

// Screen fixtures: JSON files under tests/state/fixtures/, each an array of cases.
//
//   {
//     "name": "menu-with-footer",          unique within the file
//     "agent": "codex",                     agent kind name; absent or null: none
//     "agents": ["aider", null],            instead of "agent": the same screen and
//                                           verdict for each name
//     "now": "2025-06-15T14:30:20",         wall time in "zone"; with "Z" or an offset
//                                           it is an instant (needed for repeated
//                                           times); default 2025-06-15T12:00:00
//     "zone": "Europe/Berlin",              time zone id; default "UTC"
//     "lines": ["text", {"repeat": "", "count": 20}, ...],
//     "expect": {"kind": "needsInput", "question": "...", "options": [["Yes", "y"]],
//                "status": "...", "mode": "...", "retrySeconds": 60, "strongPrompt": true},
//     "intended": "why a surprising verdict is right"
//   }
//
// Fields left out of "expect" must be absent (options empty, strongPrompt false):
// every field of the verdict is compared.

#include "state/classifier/agent_screen_state.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <ostream>
#include <vector>

namespace vantle::test {

struct ScreenFixture {
    QString file;
    QString name;
    std::optional<QString> agent;
    QStringList lines;
    QDateTime now;
    QTimeZone zone;
    AgentScreenState expected;
    QString intended;
    QString loadError; // set when the case could not be read
};

// Every case of every fixture file in `folder`, one entry per agent name.
std::vector<ScreenFixture> loadScreenFixtures(const QString& folder);

QString describe(const AgentScreenState& state);

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ScreenFixture& fixture, std::ostream* out);

} // namespace vantle::test
