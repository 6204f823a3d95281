#!/usr/bin/env bash
# Warm-up of a 200,000-channel live catalogue from the fake provider to rows ready, in the
# real program: the backend job against the page's own loader, printed as a ratio of medians
# measured in this one run (below 1: the job is faster).
#   NK_BINARY_DIR=build NK_SOURCE_DIR=. bash bench/catalog_warmup_bench.sh [rounds]
export NK_BINARY_DIR="${NK_BINARY_DIR:-$(pwd)/build}" NK_SOURCE_DIR="${NK_SOURCE_DIR:-$(pwd)}"
source "$NK_SOURCE_DIR/tests/e2e/lib.sh"
ROUNDS="${1:-5}"

start_fakes --mirrors 1 --seed 3 --live 200000 --vod 0 --series 0
node -e 'const f = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  console.log(`window.__nkE2e = ${JSON.stringify({ base: f.mirrors[0], user: f.mirrorAccount.username, pass: f.mirrorAccount.password, rounds: Number(process.argv[2]) })};`);' \
  "$F" "$ROUNDS" >"$E2E_TMP/init.js"
NK_E2E_RUN_TIMEOUT=600 run_eval "$NK_SOURCE_DIR/bench/catalog-warmup-eval.js" "$E2E_TMP/r.json"
node -e '
const runs = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
const median = (v) => { const s = [...v].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const m = (way) => median(runs.filter((r) => r.way === way).map((r) => r.ms));
const rows = [...new Set(runs.map((r) => r.rows))];
console.log(`catalogue warm-up bench: ${rows.join("/")} rows, ${runs.length / 2} rounds`);
console.log(`  page loader ${m("loader").toFixed(0)} ms, backend job ${m("job").toFixed(0)} ms, ratio job/loader ${(m("job") / m("loader")).toFixed(2)}`);' "$E2E_TMP/r.json"
