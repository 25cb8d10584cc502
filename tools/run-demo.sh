#!/bin/sh
# Runs the main job against the built-in emulated camera: the command-line program's demo when
# it has one, otherwise the small link demo over the virtual line.
set -e
BUILD=${1:-build}
KAVLO="$BUILD/tools/kavlo/kavlo"
if [ -x "$KAVLO" ] && "$KAVLO" demo --help >/dev/null 2>&1; then
  exec "$KAVLO" --emulated demo
fi
exec "$BUILD/kavlo_demo"
