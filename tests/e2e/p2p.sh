#!/usr/bin/env bash
# Peer-assisted delivery in the real program: a film whose swarm was not asked for before
# play goes over HTTP; played again, its segments go through the peer engine of the real
# peer library with the real shaka-player, it plays, and its byte split reaches the stream
# server when it ends; a live channel never asks for a swarm. Whether two players of the
# same film share segments over WebRTC in this webview is logged, not required.
source "$(dirname "$0")/lib.sh"

MEDIA="$E2E_TMP/media"
mkdir -p "$MEDIA/page"
node "$NK_SOURCE_DIR/tests/fixtures/p2p-swarm.mjs" "$MEDIA" >"$E2E_TMP/swarm.out" 2>"$E2E_TMP/swarm.err" &
SERVER=$!
for _ in $(seq 1200); do [[ -s "$E2E_TMP/swarm.out" ]] && break; kill -0 "$SERVER" 2>/dev/null || break; sleep 0.1; done
[[ -s "$E2E_TMP/swarm.out" ]] || { cat "$E2E_TMP/swarm.err"; fail "the swarm fixture did not start"; }
PORT=$(json_get "$E2E_TMP/swarm.out" 'r.port')
echo "window.__nkE2e = { port: $PORT }; try { localStorage.setItem('nk_auto_update', '0'); } catch {}" >"$E2E_TMP/init.js"
node "$NK_SOURCE_DIR/tests/e2e/player-bundle.mjs" "$MEDIA/page/player.js" || fail "the player bundle did not build"
printf 'pcm.!default { type null }\n' >"$HOME/.asoundrc"

NK_E2E_RUN_TIMEOUT=240 run_program "$E2E_TMP/out" "$E2E_TMP/err" --nk-test-init "$E2E_TMP/init.js" \
  --nk-test-eval "$NK_SOURCE_DIR/tests/e2e/p2p-eval.js"
[[ $RC -eq 0 ]] || { grep -v ALSA "$E2E_TMP/err" | tail -20; cat "$E2E_TMP/out" "$E2E_TMP/swarm.err"; fail "exit code $RC"; }
marker_json NK_TEST_RESULT "$E2E_TMP/out" >"$E2E_TMP/r.json"
[[ -s "$E2E_TMP/r.json" ]] || { cat "$E2E_TMP/out"; grep -v ALSA "$E2E_TMP/err" | tail; fail "no result"; }
R="$E2E_TMP/r.json"
cp "$R" "$ARTIFACTS/p2p-result.json"
cat "$E2E_TMP/swarm.err"
LOGS="$(cat "$LOG_DIR"/*.log 2>/dev/null | grep -F '[nk:p2p]' || true)"
echo "$LOGS"
json_get "$R" '`WebRTC in this webview: ${r.rtc}; tracker announces: ${r.end.announces.length}; reports: ${JSON.stringify(r.end.reports)}`'
echo

expect_table "$R" <<TABLE
first play: it plays|[r.first.advanced, r.first.gaveUp].join(" ")|true false
first play: the swarm was asked for|r.afterFirst.requests.filter((q) => q === "GET /p2p/config/movie/u/p/77.m3u8").length|1
first play: no peer engine, so no byte report|r.afterFirst.reports.length|0
second play: it plays|[r.second.advanced, r.second.gaveUp].join(" ")|true false
second play: the swarm was not asked again|r.afterSecond.requests.filter((q) => q.includes("/p2p/config/")).length|1
second play: one byte report of the swarm|r.afterSecond.reports.map((x) => x.swarmId).join(",")|swarm-77
second play: the segments came through the engine|r.afterSecond.reports[0].bytesOrigin > 100000|true
second play: its platform|r.afterSecond.reports[0].platform|linux
live channel: it plays|[r.live.advanced, r.live.gaveUp].join(" ")|true false
live channel: no swarm asked for|r.end.requests.filter((q) => q.includes("/p2p/config/live")).length|0
peers stay on for the page|r.stillEnabled|true
no player errors in the console|r.errors.join("; ")|
TABLE
expect_eq "the log names the verified swarm" "$(grep -c 'swarm swarm-77 via 1 tracker(s) (verified)' <<<"$LOGS" || true)" "1"
echo "p2p: ok"
