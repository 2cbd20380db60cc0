#pragma once

#include <QString>

namespace vantle {

class AgentCore;

// What keeps phones from reaching or finding this machine on the local
// network, in the words the console and the windows use; empty when nothing.
// The local server could not listen, with the reason and how to pick another port.
QString listenProblemText(const AgentCore& core);
// The advertisement failed, with the reason and the addresses and port that
// a phone can still be given.
QString advertisementProblemText(AgentCore& core);

} // namespace vantle
