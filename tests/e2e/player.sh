#!/usr/bin/env bash
# The embedded player in the real program: HLS with TS and with fragmented-MP4 segments,
# DASH, paced MPEG-TS with AC-3 audio and progressive MP4 play from the stream fixture over
# loopback; two quick source changes play only the second; a token refusal asks once for a
# new token and then plays; Basic credentials never follow a redirect to another origin;
# access denials give up with their detail and message; an MP4's timed-text subtitles show
# by the preferred language; the start watchdog calls a stalled
# start slow at 12 s and gives up 18 s later, and gives up at once on a denied one.
source "$(dirname "$0")/lib.sh"
# The test's code comes from its loopback server, beside the program's own scripts.
export NK_TEST_SCRIPT_SOURCES="http://127.0.0.1:*"

MEDIA="$E2E_TMP/media"
node "$NK_SOURCE_DIR/tests/fixtures/streams/server.mjs" "$MEDIA" >"$E2E_TMP/streams.out" 2>"$E2E_TMP/streams.err" &
SERVER=$!
for _ in $(seq 1200); do [[ -s "$E2E_TMP/streams.out" ]] && break; kill -0 "$SERVER" 2>/dev/null || break; sleep 0.1; done
[[ -s "$E2E_TMP/streams.out" ]] || { cat "$E2E_TMP/streams.err"; fail "the stream fixture did not start"; }
read -r PORT OTHER_PORT < <(json_get "$E2E_TMP/streams.out" '`${r.port} ${r.otherPort}`'; echo)
# The player is under test, not the updater: no install attempt at start-up (its feed is
# not reachable from here).
echo "window.__nkE2e = { port: $PORT, otherPort: $OTHER_PORT }; try { localStorage.setItem('nk_auto_update', '0'); } catch {}" >"$E2E_TMP/init.js"

# The player area with its libraries, served by the fixture to the program's page.
mkdir -p "$MEDIA/page"
node "$NK_SOURCE_DIR/tests/e2e/player-bundle.mjs" "$MEDIA/page/player.js" || fail "the player bundle did not build"

# The machine may have no sound card: a null ALSA device gives the media pipelines an audio
# sink that runs with the clock instead of one that fails to open.
printf 'pcm.!default { type null }\n' >"$HOME/.asoundrc"

# The page notes each finished scenario to the fixture (streams.err); a run that notes
# nothing for 120 s has hung. Its processes' stacks go to the artifacts and the test's log,
# and the run ends then instead of at its time-out.
watch_for_hang() {
  local attempt="$1" quiet
  while sleep 5; do
    quiet=$(($(date +%s) - $(stat -c %Y "$E2E_TMP/streams.err")))
    ((quiet > 120)) || continue
    local dump="$ARTIFACTS/player-hang-$attempt.txt" pid
    echo "no scenario finished for ${quiet} s: the program's stacks" >"$dump"
    for pid in $(pgrep -f -u "$(id -u)" 'pelu-tv|WebKitWebProcess|WebKitNetworkProcess'); do
      case "$(readlink "/proc/$pid/exe")" in */pelu-tv* | */WebKit*Process) ;; *) continue ;; esac
      grep -qz "^HOME=$HOME\$" "/proc/$pid/environ" 2>/dev/null || continue
      { echo "== $pid $(tr '\0' ' ' <"/proc/$pid/cmdline" | cut -c1-120)"
        timeout 60 gdb -p "$pid" -batch -ex 'thread apply all bt 60' 2>&1 | grep -E '^(Thread|#)'; } >>"$dump"
    done
    pkill -u "$(id -u)" -f "^$PROGRAM .*$E2E_TMP/init.js" || true
    return
  done
}

# Every format, the denials and the watchdog, with room for a loaded machine. A run that
# hung is run once more (the log says so and where its stacks are).
rm -f "$ARTIFACTS"/player-hang-*.txt
for attempt in 1 2; do
  touch "$E2E_TMP/streams.err"
  watch_for_hang "$attempt" &
  WATCH=$!
  NK_E2E_RUN_TIMEOUT=360 run_program "$E2E_TMP/out" "$E2E_TMP/err" --nk-test-init "$E2E_TMP/init.js" \
    --nk-test-eval "$NK_SOURCE_DIR/tests/e2e/player-eval.js"
  kill "$WATCH" 2>/dev/null || true
  wait "$WATCH" 2>/dev/null || true
  # A page the program itself ended for not answering fails the run, and the whole test runs
  # again (tests/fixtures/again-after-hang.sh).
  [[ -f "$ARTIFACTS/player-hang-$attempt.txt" && $attempt -eq 1 ]] || break
  echo "the program hung (stacks in $ARTIFACTS/player-hang-$attempt.txt); running it again"
  grep -A12 -m3 '^Thread 1 ' "$ARTIFACTS/player-hang-$attempt.txt" || true
done
[[ $RC -eq 0 ]] || { grep -v ALSA "$E2E_TMP/err" | tail -20; cat "$E2E_TMP/out" "$E2E_TMP/streams.err"; fail "exit code $RC"; }
marker_json NK_TEST_RESULT "$E2E_TMP/out" >"$E2E_TMP/r.json"
[[ -s "$E2E_TMP/r.json" ]] || { cat "$E2E_TMP/out"; grep -v ALSA "$E2E_TMP/err" | tail; fail "no result"; }
R="$E2E_TMP/r.json"
cp "$R" "$ARTIFACTS/player-result.json"
# What each playback did, for the test's log.
json_get "$R" 'Object.entries({...r.formats, quick: r.quick, token: r.token, redirectTs: r.redirectTs, redirectHls: r.redirectHls}).map(([k, x]) => `${k}: playing=${x.playing} advanced=${x.advanced} ms=${x.startMs} t=${x.times} rs=${x.readyState} b=${x.buffered} paused=${x.paused} h=${x.height} ${JSON.stringify(x.codec)}`).join("\n")'
echo
json_get "$R" '`scenarios run again after a media pipeline fault: ${r.stuckStarts.join(", ") || "none"}`'
echo
json_get "$R" '["geoWatch", "expired", "limit", "stall"].map((k) => `${k}: ${JSON.stringify(r[k])}`).join("\n")'
echo

for f in hlsTs hlsFmp4 hlsFmp4Split dash tsAc3 mp4 tsServingHls; do
  expect_eq "$f plays" "$(json_get "$R" "[r.formats.$f.playing, r.formats.$f.advanced, r.formats.$f.gaveUp].join(' ')")" "true true false"
done
expect_table "$R" <<TABLE
MPEG-TS engine: AC-3 audio|r.formats.tsAc3.codec.audioCodec|ac-3
MPEG-TS engine: its audio track|r.formats.tsAc3.audioTracks|1
HLS master: a variant of the master|[240, 360].includes(r.formats.hlsTs.height)|true
HLS in a .ts address: MPEG-TS failed first, then shaka|r.warnings.some((w) => w.includes("switching to shaka") && w.includes("/fake/hls.ts"))|true
subtitles: the MP4 plays|[r.subs.playing, r.subs.advanced, r.subs.gaveUp].join(" ")|true true false
subtitles: the Arabic timed text shows with its cues|/^Arabic:showing:[1-9]/.test(r.subs.arabic)|true
subtitles: the English one stays off|r.subs.englishMode|disabled
subtitles: one track shows, not the in-band copy beside it|r.subs.showing|1
subtitles: no failed subtitle step|r.warnings.filter((w) => [/could not apply/, /nk:subtitles/].some((re) => re.test(w))).join("; ")|
subtitles: the delay moves the cues|r.subs.delay + ":" + r.subs.shifted|0.5:500
quick changes: the second address plays|r.quick.playing + ":" + r.quick.height|true:360
quick changes: no segment of the first was asked for|r.quick.loRequests|0
token: one request for a new token|r.token.events|1
token: the stale token was refused|r.token.refused >= 1|true
token: then it plays|[r.token.playing, r.token.advanced, r.token.gaveUp].join(" ")|true true false
redirect: MPEG-TS with credentials plays|r.redirectTs.playing + ":" + r.redirectTs.advanced|true:true
redirect: HLS with credentials plays|r.redirectHls.playing + ":" + r.redirectHls.advanced|true:true
redirect: the own origin got the credentials|r.credentials.main >= 2|true
redirect: the other origin was asked|r.credentials.otherTotal >= 2|true
redirect: the other origin never got them|r.credentials.other|0
denial in the header: its code|r.geo.denial|geo_blocked
denial in the header: the shaka text as detail|r.geo.detail.startsWith("shaka:network:1001 ")|true
denial in the header: the message, no retry|r.geo.verdict.key + ":" + r.geo.verdict.retry|detail.denied.geoBlocked:false
watchdog: a denied start gives up at 12 s without slow|[r.geoWatch.slow, r.geoWatch.giveUp >= 12000 && r.geoWatch.giveUp < 13500].join(":")|:true
denial in a JSON body: its message|r.expired.denial + ":" + r.expired.verdict.key|account_expired:detail.denied.accountExpired
denial in a JSON body: one give-up|r.expired.errors|1
denial in words: max connections before the first frame|r.limit.detail|connection-limit
denial in words: one connection-limit event, before the give-up|[r.limit.limitEvents, r.limit.limitAt < r.limit.ms].join(":")|1:true
denial in words: shaka retried first|r.limit.ms > 10000|true
denial in words: one give-up|r.limit.errors|1
watchdog: a stalled start is slow at 12 s|r.stall.slow >= 12000 && r.stall.slow < 13500|true
watchdog: and given up 18 s later|r.stall.giveUp - r.stall.slow >= 18000 && r.stall.giveUp - r.stall.slow < 19500|true
watchdog: the stalled start never started|r.stall.started|false
dispose: the placeholder is back|r.placeholderBack|true
no player errors in the console|r.errors.join("; ")|
TABLE
echo "player: ok"
