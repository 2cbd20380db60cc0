#pragma once
// The face: it may carry the link's values for its own use.
#include "link/pairing_store.h"
struct AgentView {};
