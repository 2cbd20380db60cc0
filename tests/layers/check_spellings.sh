#!/usr/bin/env bash
# Runs the layer check over a copy of the spelling samples, with what a build
# adds beside them: a header generated outside the tree, an include by an
# absolute path (written where the copy lies) and the agent's face.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -a "$here/spellings" "$work/src"
mkdir -p "$work/generated/ui" "$work/face/app"
sed 's/@MADE@/1/' "$work/src/ui/made.h.in" >"$work/generated/ui/made.h"
sed "s|@ROOT@|$work/src|" "$work/src/ui/absolute.cpp.in" >"$work/src/ui/absolute.cpp"
ln -s "$work/src/app/agent_view.h" "$work/face/app/agent_view.h"
bash "$here/../../scripts/check-layers.sh" --compile -I "$work/generated" --face "$work/face" "$work/src"
