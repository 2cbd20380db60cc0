// The table by a dot.
#include "./terminals/terminal_hosts.h"
