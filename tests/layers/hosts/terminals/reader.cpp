#include "terminals/alpha/alpha_host.h"
