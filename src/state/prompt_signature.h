#pragma once

#include "protocol/wire_agent_state.h"
#include "state/classifier/agent_screen_state.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace vantle {

// Identifies a prompt by its set of option actions: each trimmed of line
// breaks at both ends, sorted by Unicode scalar values, joined with "|". The
// answer handler records it and the state passes compare against it, so both
// must use this one definition.
QString promptSignature(const QStringList& actions);

// The actions the phone gets for a screen's options: the send text trimmed of
// line breaks, "reply" when that leaves nothing, and for an option that no text
// picks (a permission bar's, chosen by moving the selection) its 1-based
// position. The answer handler and the screen passes sign prompts with these.
QStringList promptActions(const QList<AgentScreenState::Option>& options);

// A screen's options as the phone gets them, with those actions, whichever
// pass sends them.
QList<WirePromptOption> promptWireOptions(const QList<AgentScreenState::Option>& options);

} // namespace vantle
