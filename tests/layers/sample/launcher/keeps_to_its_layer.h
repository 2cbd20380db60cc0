// A launcher header that keeps to its layer: the check names nothing here.
#pragma once
#include "app/agent_view.h"
#include "runtime/clock.h"
