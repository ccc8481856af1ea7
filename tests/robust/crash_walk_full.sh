#!/bin/sh
# Walks every crash point of zemta -parse and -create of the benchmark's
# schema L (one run killed at each write, then the next run checked), where
# `make test` walks a seeded sample. Hours for -create's ~4,900 writes.
# Usage: tests/robust/crash_walk_full.sh [BUILD_DIR]   (default: build)
set -e
build=${1:-build}
ZEMTA_CRASH_WALK=full exec "$build/tests/robust/crash_walk_tests"
