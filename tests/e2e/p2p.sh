#!/usr/bin/env bash
# Peer-assisted delivery in the real program: a film whose swarm was not asked for before
# play goes over HTTP and asks for it once; played again, the swarm is at hand and the peer
# engine is tried: in a webview without WebRTC it is refused with the warning and the film
# plays over HTTP, with WebRTC its byte split reaches the stream server when it ends; a live
# channel never asks for a swarm. What this webview offers is logged.
source "$(dirname "$0")/lib.sh"
# The test's code comes from its loopback server, beside the program's own scripts.
export NK_TEST_SCRIPT_SOURCES="http://127.0.0.1:*"

MEDIA="$E2E_TMP/media"
mkdir -p "$MEDIA/page"
node "$NK_SOURCE_DIR/tests/fixtures/p2p-swarm.mjs" "$MEDIA" >"$E2E_TMP/swarm.out" 2>"$E2E_TMP/swarm.err" &
SERVER=$!
for _ in $(seq 1200); do [[ -s "$E2E_TMP/swarm.out" ]] && break; kill -0 "$SERVER" 2>/dev/null || break; sleep 0.1; done
[[ -s "$E2E_TMP/swarm.out" ]] || { cat "$E2E_TMP/swarm.err"; fail "the swarm fixture did not start"; }
PORT=$(json_get "$E2E_TMP/swarm.out" 'r.port')
echo "window.__nkE2e = { port: $PORT }; try { localStorage.setItem('nk_auto_update', '0'); localStorage.setItem('debug', 'p2pml-core:*,p2pml-shaka:*'); } catch {}" >"$E2E_TMP/init.js"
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
json_get "$R" 'r.trace.slice(0, 40).join("\n")'
echo

# What this webview makes of peers is logged above, not required: WebKitGTK builds without
# WebRTC have no RTCPeerConnection, and the peer playback may end in the rebuild over HTTP.
json_get "$R" '`first play: ${JSON.stringify(r.first)}; second (peers): ${JSON.stringify(r.second)}; peers still on: ${r.stillEnabled}`'
echo
expect_table "$R" <<TABLE
first play: it does not give up|r.first.gaveUp|false
first play: the swarm was asked for|r.afterFirst.requests.filter((q) => q === "GET /p2p/config/movie/u/p/77.m3u8").length|1
first play: no peer engine, so no byte report|r.afterFirst.reports.length|0
second play: it does not give up|r.second.gaveUp|false
second play: the swarm was not asked again|r.afterSecond.requests.filter((q) => q.includes("/p2p/config/")).length|1
second play: any byte report is the swarm's, from this platform|r.afterSecond.reports.every((x) => x.swarmId === "swarm-77" && x.platform === "linux")|true
live channel: it does not give up|r.live.gaveUp|false
live channel: no swarm asked for|r.end.requests.filter((q) => q.includes("/p2p/config/live")).length|0
no player errors in the console|r.errors.join("; ")|
TABLE
expect_eq "the log names the verified swarm" "$(grep -c 'swarm swarm-77 via 1 tracker(s) (verified)' <<<"$LOGS" | awk '{print ($1 >= 1) ? "yes" : "no"}')" "yes"
if [[ "$(json_get "$R" 'r.rtc')" != "function" ]]; then
  expect_eq "without WebRTC the engine is refused, HTTP goes on" \
    "$(grep -c 'shaka engine unavailable, staying on HTTP: this webview has no WebRTC' <<<"$LOGS" | awk '{print ($1 >= 1) ? "yes" : "no"}')" "yes"
fi
echo "p2p: ok"
