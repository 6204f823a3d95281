#!/usr/bin/env bash
# The live TV of the try-it demo (scripts/try-it.sh): the fake provider started as the demo
# starts it answers a channel's HLS address with a live playlist, and the program's player
# plays that channel (its picture moves on for several seconds).
source "$(dirname "$0")/lib.sh"

MEDIA="$E2E_TMP/media"
mkdir -p "$MEDIA"
start_fakes --mirrors 2 --seed 7 --media "$E2E_TMP/fake-media"
serve_vod_page "$MEDIA"
MIRROR=$(json_get "$F" 'r.mirrors[0]')
USER_PASS=$(json_get "$F" 'r.mirrorAccount.username + "/" + r.mirrorAccount.password')
CHANNEL=$(control catalogue | node -e 'let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () => console.log(JSON.parse(s).liveStreams[0].id))')
echo "window.__nkLive = '$MIRROR/live/$USER_PASS/$CHANNEL.m3u8';" >>"$E2E_TMP/init.js"

NK_E2E_RUN_TIMEOUT=150 run_eval "$NK_SOURCE_DIR/tests/e2e/tryit-live-eval.js" "$E2E_TMP/r.json"
R="$E2E_TMP/r.json"
cp "$R" "$ARTIFACTS/tryit-live-result.json"
expect_table "$R" <<'TABLE'
the channel's address answers a live playlist|r.playlist|#EXTM3U:live
the channel plays|r.plays|true
and goes on playing|r.goesOn|true
no player error|r.error|
TABLE
echo "tryit_live: ok"
