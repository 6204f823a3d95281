#!/usr/bin/env bash
# Sets everything up and starts the player.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
exec "${NK_BUILD_DIR:-$root/build}/pelu-tv" "$@"
