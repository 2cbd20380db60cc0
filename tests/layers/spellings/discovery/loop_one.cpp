#include "discovery/loop_one.h"
#include "discovery/loop_two.h"
