// Only the table includes the hosts.
#include "terminals/terminal_hosts.h"
#include "terminals/alpha/alpha_host.h"
#include "terminals/beta/beta_host.h"
