#pragma once

#include "terminals/app_terminal/app_terminal_host.h"
#include "terminals/plain_tools.h"
