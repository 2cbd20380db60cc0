#pragma once

#include "runtime/reaches_up.h"
#include "appinfo/app_paths.h"
