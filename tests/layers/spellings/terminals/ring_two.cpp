#include "terminals/ring_two.h"
#include "terminals/ring_one.h"
