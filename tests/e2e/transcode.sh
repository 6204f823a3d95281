#!/usr/bin/env bash
# The transcoder through the real program: a page registers an AC-3 channel,
# plays MPEG-TS out of the local address, and the program's exit takes the
# ffmpeg child with it.
source "$(dirname "$0")/lib.sh"

export NK_E2E_TS="$E2E_TMP/ac3.ts"
ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 \
  -t 8 -c:v libx264 -preset ultrafast -c:a ac3 -f mpegts "$NK_E2E_TS"
start_server

# Children inherit this mark, so the ffmpeg of this run can be told from others.
export NK_E2E_MARK="nk-e2e-$$-$RANDOM"
cat "$NK_SOURCE_DIR/tests/e2e/stream-init.js" >>"$E2E_TMP/init.js"
R="$E2E_TMP/r.json"
run_eval "$NK_SOURCE_DIR/tests/e2e/transcode-eval.js" "$R"
expect_eq "ffmpeg available" "$(json_get "$R" r.available)" "true"
expect_eq "local address" "$(json_get "$R" 'r.localUrl.startsWith("http://127.0.0.1:") && r.localUrl.endsWith("/live/" + r.sessionId)')" "true"
expect_eq "status" "$(json_get "$R" r.status)" "200"
expect_eq "MPEG-TS sync byte" "$(json_get "$R" r.first)" "71"

# The exit stopped the session: no ffmpeg of this run is left.
sleep 0.5
expect_eq "ffmpeg children left after exit" "$(ffmpeg_left "$NK_E2E_MARK")" "0"
echo "transcode: ok"
