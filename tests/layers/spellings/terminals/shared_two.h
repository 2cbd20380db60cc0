#pragma once
#include "terminals/terminal_hosts.h"
