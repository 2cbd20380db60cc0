// The table two shared files down.
#include "terminals/shared_one.h"
