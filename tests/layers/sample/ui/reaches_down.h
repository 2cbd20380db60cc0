// A window header that reaches past the view: what the layer check must name.
#pragma once
#include "app/agent_view.h"
#include "link/pairing_store.h"
