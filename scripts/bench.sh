#!/usr/bin/env bash
# Sets everything up and runs the benchmarks (not part of the test command: some
# take many minutes). Each prints its figures as ratios against a reference
# measured in the same run, with its target.
#   scripts/bench.sh                 every benchmark
#   scripts/bench.sh --quick         the shorter variant where a benchmark has one
#   scripts/bench.sh NAME ...        only these (see --list)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${NK_BUILD_DIR:-$root/build}"

# name: command, run from the source folder
benches=(
  "engine:node $root/bench/engine_bench.mjs QUICK"
  "m3u:node --expose-gc --max-old-space-size=8192 $root/bench/m3u_bench.mjs QUICK"
  "guide:node --expose-gc --max-old-space-size=8192 $root/bench/guide_bench.mjs QUICK"
  "livetv:node $root/bench/livetv_bench.mjs QUICK"
  "livetv_engine:node $root/bench/livetv_engine_bench.mjs QUICK"
  "vault:$build/bench/vault_bench"
  "vault_download:$build/bench/vault_download_bench"
  "vod_proxy:$build/bench/vod_proxy_bench"
  "warmup:$build/bench/warmup_bench"
  "transcode:$build/bench/transcode_bench"
  "remux:$build/bench/remux_bench"
  "warmup_read:bash $root/bench/warmup_read_bench.sh"
  "catalog_warmup:bash $root/bench/catalog_warmup_bench.sh"
  "signin:bash $root/bench/signin_bench.sh"
  "livetv_search:bash $root/bench/livetv_search_bench.sh"
  "startup:node $root/bench/startup_bench.mjs"
  "zap:bash $root/bench/zap_bench.sh"
)

quick="" wanted=()
for a in "$@"; do
  case "$a" in
    --quick) quick="--quick" ;;
    --list) for b in "${benches[@]}"; do echo "${b%%:*}"; done; exit 0 ;;
    *) wanted+=("$a") ;;
  esac
done

"$root/scripts/install-deps.sh" --test
"$root/scripts/build.sh"
export NK_BINARY_DIR="$build" NK_SOURCE_DIR="$root"
cd "$root"
status=0
for b in "${benches[@]}"; do
  name="${b%%:*}" cmd="${b#*:}"
  if ((${#wanted[@]})) && [[ " ${wanted[*]} " != *" $name "* ]]; then continue; fi
  echo "=== $name"
  # shellcheck disable=SC2086 # the command is a word list
  ${cmd/QUICK/$quick} || { echo "=== $name failed"; status=1; }
done
exit "$status"
