// Its own folder and the face: nothing to refuse.
#include "ui/own.h"
#include "app/agent_view.h"
