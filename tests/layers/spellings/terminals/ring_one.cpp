// Each unit includes the other from its source: a loop no header shows.
#include "terminals/ring_one.h"
#include "terminals/ring_two.h"
