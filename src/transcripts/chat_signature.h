#pragma once

#include "protocol/wire_chat.h"

#include <QList>

namespace vantle {

// A hash of what the phone shows of a chat: message ids, block texts and
// results. Compared only within one run.
size_t chatSignature(const QList<WireChatMessage>& messages);

} // namespace vantle
