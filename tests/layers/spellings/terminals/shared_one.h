#pragma once
// Shared by every host; it reaches the table one file further down.
#include "terminals/shared_two.h"
