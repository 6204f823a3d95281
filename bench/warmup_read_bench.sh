#!/usr/bin/env bash
# Staged answers of 10 MB and 100 MB read through the real program, end to end
# into a page, as one text (warmup_read_staged), in pieces one after the other
# and in parts several at once (the page's readStaged), against the page's own
# fetch() of the same bodies (medians of a few rounds, as ratios), with the
# longest the program's event-loop thread was held meanwhile: the slowest ping
# of a command that answers on it.
#   NK_BINARY_DIR=build NK_SOURCE_DIR=. bash bench/warmup_read_bench.sh [rounds]
export NK_BINARY_DIR="${NK_BINARY_DIR:-$(pwd)/build}" NK_SOURCE_DIR="${NK_SOURCE_DIR:-$(pwd)}"
source "$NK_SOURCE_DIR/tests/e2e/lib.sh"
ROUNDS="${1:-3}"

start_server "$NK_SOURCE_DIR/tests/e2e/warmup-server.mjs"
# NK_PARTS_IN_FLIGHT="2 3 4": the ways of reading in parts to time, by how many are asked at
# once (the page's own number when unset).
IN_FLIGHT="${NK_PARTS_IN_FLIGHT:-}"
echo "window.__nkE2e = { port: $PORT, sizes: [10, 100], rounds: $ROUNDS, inFlight: [${IN_FLIGHT// /, }] };" >"$E2E_TMP/init.js"

run_program "$E2E_TMP/out" "$E2E_TMP/err" --nk-test-init "$E2E_TMP/init.js" \
  --nk-test-eval "$NK_SOURCE_DIR/bench/warmup-read-eval.js"
[[ $RC -eq 0 ]] || { grep -v ALSA "$E2E_TMP/err" | tail -20; cat "$E2E_TMP/out"; fail "exit code $RC"; }
marker_json NK_TEST_RESULT "$E2E_TMP/out" >"$E2E_TMP/r.json"
[[ -s "$E2E_TMP/r.json" ]] || { grep NK_TEST "$E2E_TMP/out"; fail "no result"; }
node -e '
const runs = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
const median = (v) => { const s = [...v].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const sizes = [...new Set(runs.map((r) => r.mb))];
console.log(`warm-up read bench: ${runs.length / sizes.length} rounds; time as a ratio to the page fetching the same body`);
for (const mb of sizes) {
  const of = runs.filter((r) => r.mb === mb);
  const m = (way, what) => median(of.map((r) => r[way][what]));
  const f = m("fetched", "ms");
  console.log(`  ${String(mb).padStart(3)} MB  fetch ${f.toFixed(0)} ms, slowest ping ${m("fetched", "worstPing").toFixed(0)} ms`);
  const inParts = Object.keys(of[0]).filter((k) => k.startsWith("parts")).map((k) => Number(k.slice(5))).sort((a, b) => a - b);
  const ways = [["whole", "one text"], ["pieces", "in pieces"], ...inParts.map((n) => ["parts" + n, "in parts, " + n + " at once" + (n === of[0].page ? " (the page)" : "")])];
  for (const [way, label] of ways)
    console.log(`          ${label.padEnd(9)}  ratio ${(m(way, "ms") / f).toFixed(2)} (${m(way, "ms").toFixed(0)} ms), ` +
                `slowest ping ${m(way, "worstPing").toFixed(0)} ms`);
}' "$E2E_TMP/r.json"
