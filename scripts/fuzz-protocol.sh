#!/usr/bin/env bash
# The protocol's fuzz entry alone; scripts/fuzz.sh runs every entry.
# Usage: scripts/fuzz-protocol.sh [seconds]
exec "$(dirname "$0")/fuzz.sh" "${1:-60}" fuzz_wire
