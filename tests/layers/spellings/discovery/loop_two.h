#pragma once
// Its header reaches back to the unit that includes it.
#include "discovery/loop_one.h"
struct LoopTwo {};
