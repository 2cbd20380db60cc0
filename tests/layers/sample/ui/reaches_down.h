// A window header that reaches past the view: what the layer check must name.
#pragma once
#include "link/pairing_store.h"
#include "app/agent_view.h"
