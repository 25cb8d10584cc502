#!/bin/sh
# Runs the main job against the built-in emulated camera: the command-line program's demo.
set -e
BUILD=${1:-build}
exec "$BUILD/tools/kavlo/kavlo" --emulated demo
