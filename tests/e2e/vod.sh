#!/usr/bin/env bash
# A remote Matroska title with two audio tracks and a text subtitle track, played in the real
# program through the range proxy: its tracks are reported, the subtitle cues it reads from the
# passing bytes reach the player, and the player's audio button switches to the second track
# through the remux and back.
source "$(dirname "$0")/lib.sh"
# The test's code comes from its loopback server, beside the program's own scripts.
export NK_TEST_SCRIPT_SOURCES="http://127.0.0.1:*"

MEDIA="$E2E_TMP/media"
mkdir -p "$MEDIA"
# make_title DIR: DIR/title.mkv with video, an AAC track (the default), an AC-3 track the
# webview cannot decode, English text.
make_title() {
  python3 - "$1/subs.srt" <<'PY'
import sys
stamp = lambda t: '00:00:%02d,%03d' % (int(t), round((t - int(t)) * 1000))
with open(sys.argv[1], 'w') as f:
    f.write('\n'.join(f'{i + 1}\n{stamp(i * 2 + 0.2)} --> {stamp(i * 2 + 1.5)}\nLine {i + 1}\n' for i in range(10)))
PY
  ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 \
    -f lavfi -i sine=frequency=880:sample_rate=48000 -i "$1/subs.srt" -t 120 \
    -map 0:v -map 1:a -map 2:a -map 3:s -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p \
    -c:a:0 aac -c:a:1 ac3 -c:s srt -metadata:s:a:0 language=eng -metadata:s:a:1 language=fre \
    -metadata:s:s:0 language=eng "$1/title.mkv"
}
ln -s "$(made_once vod-title "$(declare -f make_title)" make_title)/title.mkv" "$MEDIA/title.mkv"
serve_vod_page "$MEDIA"

export NK_E2E_MARK="nk-e2e-$$-$RANDOM"
NK_E2E_RUN_TIMEOUT=240 run_eval "$NK_SOURCE_DIR/tests/e2e/vod-eval.js" "$E2E_TMP/r.json"
R="$E2E_TMP/r.json"
cp "$R" "$ARTIFACTS/vod-result.json"
# What the page noted on its way, for the test's log.
tail -5 "$E2E_TMP/streams.err" || true
expect_table "$R" <<'TABLE'
the title is proxied|[r.proxyable, r.proxied].join(":")|true:true
its text track|r.textTracks.join(",")|4:S_TEXT/UTF8:eng
its audio tracks|r.audioTracks.join(",")|2:A_AAC:eng:true,3:A_AC3:fre:false
the original plays|r.originalPlays|true
the cues reach the player|r.cues >= 2|true
the first cue|r.firstCue|0.2:Line 1
remux available|r.remuxAvailable|true
the tracks found, the AC-3 one re-encoded|r.discovered.join(",")|mkv:2:0:true:false,mkv:3:1:false:true
the audio button shows|r.buttonShown|true
its list|r.items.join(",")|English:true,French:false
the second track is active|r.activeAfterPick|mkv:3
the remux plays|r.remuxPlays|true
from the position reached|r.remuxFromPosition|true
the subtitles stay|r.cuesKept|true
back to the first track|r.activeAfterBack + ":" + r.backPlays|mkv:2:true
the button goes with the switcher|r.buttonGone|true
no remux error|JSON.stringify(r.remuxErrors)|[]
no VOD warnings|r.warnings.join("; ")|
no errors in the console|r.errors.join("; ")|
TABLE
sleep 0.5
expect_eq "ffmpeg children left after exit" "$(ffmpeg_left "$NK_E2E_MARK")" "0"
echo "vod: ok"
