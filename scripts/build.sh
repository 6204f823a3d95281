#!/usr/bin/env bash
# Configures and builds everything (interface, embedded table, program, tests).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${NK_BUILD_DIR:-$root/build}"
jobs="${NK_JOBS:-$(nproc)}"
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
fi
cmake --build "$build" -j "$jobs"
