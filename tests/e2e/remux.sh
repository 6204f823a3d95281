#!/usr/bin/env bash
# The remux through the real program: a page registers a Matroska title with
# an AC-3 and an AAC track through the forward route, plays MPEG-TS out of
# the playback address, and the program's exit takes the ffmpeg child with it.
source "$(dirname "$0")/lib.sh"

# The loopback server sends the file at a steady pace, so ffmpeg still runs at exit.
export NK_E2E_TS="$E2E_TMP/title.mkv"
ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 \
  -f lavfi -i sine=frequency=880:sample_rate=48000 -t 20 -map 0:v -map 1:a -map 2:a -c:v libx264 \
  -preset ultrafast -c:a:0 ac3 -c:a:1 aac "$NK_E2E_TS"
start_server

export NK_E2E_MARK="nk-e2e-$$-$RANDOM"
cat "$NK_SOURCE_DIR/tests/e2e/stream-init.js" >>"$E2E_TMP/init.js"
run_eval "$NK_SOURCE_DIR/tests/e2e/remux-eval.js" "$E2E_TMP/r.json"
expect_table "$E2E_TMP/r.json" <<'TABLE'
remux available|r.available|true
custom path not ignored|r.customPathIgnored|false
playback address|r.playbackUrl.startsWith("http://127.0.0.1:") && r.playbackUrl.endsWith("/live/" + r.sessionId)|true
status|r.status|200
content type|r.type|video/mp2t
MPEG-TS sync byte|r.first|71
no error event|r.errors|[]
TABLE

# The exit stopped the session: no ffmpeg of this run is left.
sleep 0.5
expect_eq "ffmpeg children left after exit" "$(ffmpeg_left "$NK_E2E_MARK")" "0"
echo "remux: ok"
