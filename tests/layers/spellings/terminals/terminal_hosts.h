#pragma once
// The table of hosts.
struct TerminalHosts {};
