// A window source that walks around the include path: the layer check must name it.
#include "../discovery/session_types.h"
#include "app/agent_view.h"
