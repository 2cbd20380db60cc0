#include "terminals/terminal_hosts.h"

#include "terminals/alpha/alpha_host.h"
