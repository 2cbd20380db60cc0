#pragma once

#include "state/hook_event_source.h"

#include <QString>

namespace vantle {

// Event files are written by a script inside the agent's process: their texts
// reach the phone's screen and their actions may be typed into a terminal.
namespace HookEventText {

constexpr qsizetype kMaxQuestion = 2000;
constexpr qsizetype kMaxLabel = 200;
constexpr qsizetype kMaxField = 512; // tool name, session id, tty, event type
constexpr qsizetype kMaxPath = 4096;
constexpr qsizetype kMaxOptions = 20;

// Control characters removed; a question keeps its line feeds and tabs.
QString withoutControls(const QString& text, bool keepLayout);
// At most `limit` UTF-16 units, never ending inside a surrogate pair.
QString capped(const QString& text, qsizetype limit);
// The actions the hook script writes: "approve", "dismiss" or a choice's
// number. Anything else must never be typed into an agent.
bool isScriptAction(const QString& action);

// The event with every text cleaned and capped, options with other actions
// dropped and at most kMaxOptions kept.
HookEvent sanitized(HookEvent event);

} // namespace HookEventText

} // namespace vantle
