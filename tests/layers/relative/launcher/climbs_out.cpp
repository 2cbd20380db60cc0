// The launcher walking around the include path the same way.
#include "app/agent.h"
#include "ui/../../appinfo/app_paths.h"
