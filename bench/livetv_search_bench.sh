#!/usr/bin/env bash
# The live TV search over a large catalogue in the real program: each key typed into the
# search box, from the moment the typing delay runs the refilter to the list drawn after it,
# against one display frame, measured in the same run as the page's animation callbacks see
# it (16.7 ms at 60 Hz). The first key of a search reads every channel; each next key
# narrows what the one before found.
#   NK_BINARY_DIR=build NK_SOURCE_DIR=. bash bench/livetv_search_bench.sh [live] [rounds]
# Targets: every key after the first within one frame, the first within two.
source "$(dirname "$0")/in-program.sh"
LIVE="${1:-200000}" ROUNDS="${2:-3}"
BENCH="$NK_SOURCE_DIR/bench"

start_fakes --mirrors 1 --seed 5 --live "$LIVE" --vod 200 --series 40 --guide-channels 200
build_fake_operator_program

NK_E2E_RUN_TIMEOUT=1800 run_webdriver "$BENCH/livetv-search-driver.mjs" "$BENCH/livetv-search-init.js" "$ROUNDS"
marker_json NK_LIVETV_SEARCH_BENCH "$E2E_TMP/out" >"$E2E_TMP/r.json"
[[ -s "$E2E_TMP/r.json" ]] || { tail -n 30 "$E2E_TMP/out" "$E2E_TMP/err"; fail "no result from the driver"; }
[[ "$(json_get "$E2E_TMP/r.json" 'r.error || ""')" == "" ]] || fail "driver: $(json_get "$E2E_TMP/r.json" r.error)"

json_get "$E2E_TMP/r.json" "
const FRAME = r.frameMs;
const sorted = (xs) => [...xs].sort((a, b) => a - b);
const med = (xs) => { const s = sorted(xs); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
const f = (x) => x.toFixed(1);
const lines = ['live TV search bench: ' + r.all + ' channels, ' + r.keys.length + ' keys in the real program; a frame ' + f(FRAME) + ' ms'];
lines.push('key         shown   refilter ms (search  chips  rows)   drawn ms   after the key ms');
for (const k of r.keys) lines.push((JSON.stringify(k.query) + (k.first ? ' (first)' : '')).padEnd(16) + String(k.shown).padStart(7) + f(k.work).padStart(11) + f(k.filter).padStart(10) + f(k.chips).padStart(7) + f(k.rows).padStart(6) + f(k.drawn).padStart(12) + f(k.afterKey).padStart(14));
// Where a key's time went, median over every key: the search itself, the status line and
// chips, the list's rows, and what the engine did after the call until the frame was drawn.
const part = (name, get) => name + ' ' + f(med(r.keys.map(get)));
lines.push('median per key, ms: ' + [part('search', (k) => k.filter), part('status and chips', (k) => k.chips), part('rows', (k) => k.rows), part('rest of the call', (k) => k.work - k.filter - k.chips - k.rows), part('waiting for the next frame', (k) => k.frame - k.work), part('that frame: style, layout and paint', (k) => k.drawn - k.frame)].join(', '));
const typedOn = r.keys.filter((k) => !k.first).map((k) => k.drawn);
const first = r.keys.filter((k) => k.first).map((k) => k.drawn);
const s = sorted(typedOn);
lines.push('keys typed on, to the list drawn: min ' + f(s[0]) + ' / median ' + f(med(s)) + ' / max ' + f(s.at(-1)) + ' ms; worst / one frame ' + (s.at(-1) / FRAME).toFixed(2) + ' (target at most 1)');
lines.push('first keys, to the list drawn: median ' + f(med(first)) + ' / max ' + f(Math.max(...first)) + ' ms; worst / two frames ' + (Math.max(...first) / (2 * FRAME)).toFixed(2) + ' (target at most 1)');
lines.join('\n')"
echo
