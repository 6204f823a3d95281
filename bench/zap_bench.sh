#!/usr/bin/env bash
# Zapping in the real program, against the least a player can take: ffmpeg reading the same
# live stream to its first decoded frame (connect plus the first keyframe), measured in this
# one run, for MPEG-TS and HLS channels with a 1 s GOP. A start is the first channel of a
# freshly opened live TV screen, a zap the next one; each from the pointer's press to moving
# picture, with where the time went: until the page had the play address (its token) and a
# player, when the engine's set-up began; until the stream's first request (that set-up and
# any redirect); until the engine had the stream's metadata; and until the picture moved
# (the buffering goal).
#   NK_BINARY_DIR=$PWD/build NK_SOURCE_DIR=$PWD bash bench/zap_bench.sh [rounds]   (or scripts/bench.sh zap)
# NK_ZAP_KINDS=ts (or hls) measures one kind only; NK_ZAP_TRAIL=1 prints each tune's steps;
# NK_ZAP_INIT=FILE runs another page script in place of zap-init.js (one that includes it).
# Targets: the median start and zap at most 1.3x ffmpeg's median; no start past 5 s.
source "$(dirname "$0")/in-program.sh"
ROUNDS="${1:-3}"
BENCH="$NK_SOURCE_DIR/bench"

start_fakes --mirrors 1 --seed 5 --live 40 --vod 20 --series 4
build_fake_operator_program

mkdir -p "$E2E_TMP/zap"
node "$BENCH/zap-streams.mjs" "$E2E_TMP/zap" >"$E2E_TMP/zap.json" 2>"$E2E_TMP/zap.err" &
for _ in $(seq 1200); do [[ -s "$E2E_TMP/zap.json" ]] && break; sleep 0.1; done
[[ -s "$E2E_TMP/zap.json" ]] || { cat "$E2E_TMP/zap.err"; fail "the stream server did not start"; }
PORT="$(json_get "$E2E_TMP/zap.json" r.port)"

# The reference: ffmpeg to its first decoded frame, five times per kind.
reference() {
  local url="$1" t0 all=()
  for _ in 1 2 3 4 5; do
    t0=$(date +%s%N)
    ffmpeg -nostdin -v fatal -analyzeduration 0 -probesize 32768 -i "$url" -frames:v 1 -f null - || fail "ffmpeg could not read $url"
    all+=($(( ($(date +%s%N) - t0) / 1000000 )))
  done
  echo "[${all[*]}]" | tr ' ' ','
}
REF_TS="$(reference "http://127.0.0.1:$PORT/ts/ref.ts")"
REF_HLS="$(reference "http://127.0.0.1:$PORT/hls/ref/live.m3u8")"

NK_E2E_RUN_TIMEOUT=1200 run_webdriver "$BENCH/zap-driver.mjs" "${NK_ZAP_INIT:-$BENCH/zap-init.js}" "$PORT" "$ROUNDS"
grep -h "\[zap-bench\]" "$E2E_TMP/err" || true
marker_json NK_ZAP_BENCH "$E2E_TMP/out" >"$E2E_TMP/r.json"
[[ -s "$E2E_TMP/r.json" ]] || { tail -n 30 "$E2E_TMP/out" "$E2E_TMP/err"; fail "no result from the driver"; }
[[ "$(json_get "$E2E_TMP/r.json" 'r.error || ""')" == "" ]] || fail "driver: $(json_get "$E2E_TMP/r.json" r.error)"

json_get "$E2E_TMP/r.json" "
const ref = { ts: $REF_TS, hls: $REF_HLS };
const median = (xs) => { const s = xs.filter((x) => x !== null).sort((a, b) => a - b); return s.length ? s[Math.floor((s.length - 1) / 2)] : NaN; };
const ms = (x) => Number.isFinite(x) ? Math.round(x) + ' ms' : 'none';
const lines = ['zapping bench: $ROUNDS rounds per kind, a 1 s GOP'];
for (const kind of ['ts', 'hls']) {
  const r0 = median(ref[kind]);
  lines.push('  ' + kind + ': ffmpeg to its first frame ' + ms(r0) + ' (' + ref[kind].join(', ') + ')');
  for (const what of ['start', 'zap']) {
    const all = r[kind].filter((m) => m.what === what);
    const t = median(all.map((m) => m.ms));
    lines.push('    ' + what + ' ' + ms(t) + ', ratio ' + (t / r0).toFixed(2) + ' (target at most 1.30); all: ' + all.map((m) => m.ms === null ? 'no picture' : Math.round(m.ms)).join(', '));
    lines.push('      until the engine began (address, token, player) ' + ms(median(all.map((m) => m.began))) + ', the first request (engine set-up) ' + ms(median(all.map((m) => m.request))) + ', the metadata ' + ms(median(all.map((m) => m.metadata))) + ', moving picture (buffering) ' + ms(t));
  }
  const worst = Math.max(...r[kind].filter((m) => m.what === 'start').map((m) => m.ms ?? Infinity));
  lines.push('    slowest start ' + ms(worst) + ' (target at most 5000 ms)');
}
for (const kind of ['ts', 'hls']) for (const m of r[kind]) if (m.state) lines.push('  no picture on ' + kind + ' ' + m.what + ' ' + m.channel + ': ' + JSON.stringify(m.state));
if (r.hung) lines.push('  the page stopped answering during the ' + r.hung + ' and the window ended it; the run stopped there');
lines.join('\n')"
echo
