#pragma once

#include "terminals/alpha/alpha_client.h"
#include "terminals/beta/beta_client.h"
#include "terminals/named_tools.h"
#include "terminals/plain_tools.h"
#include "terminals/terminal_hosts.h"
