#!/usr/bin/env bash
# Sets everything up and runs every test: the C++ suites, the interface's
# vitest suite and the end-to-end tests of the real program under Xvfb.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${NK_BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh" --test
"$root/scripts/build.sh"
mkdir -p "$build/artifacts"
cd "$build"
ctest --output-on-failure -j "${NK_JOBS:-$(nproc)}" --timeout 600
