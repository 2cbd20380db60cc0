// Its own folder and a shared file that reaches no host: nothing to refuse.
#include "terminals/alpha/alpha_host.h"
#include "terminals/plain_tools.h"
