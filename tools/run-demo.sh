#!/bin/sh
# Runs the main job against the built-in emulated camera.
set -e
BUILD=${1:-build}
if [ -x "$BUILD/tools/kavlo/kavlo" ]; then
  exec "$BUILD/tools/kavlo/kavlo" --emulated demo
fi
exec "$BUILD/kavlo_demo"
