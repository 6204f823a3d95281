#!/usr/bin/env bash
# A remote Matroska film with three text subtitle tracks, played in the real program through
# the range proxy: rewinding it keeps the page answering and lands where asked, and the
# subtitles still come from the proxy's cue events (the engine is shown no text track of its
# own: with two or more, WebKitGTK's media stack hangs the page on a backward seek).
source "$(dirname "$0")/lib.sh"
# The page imports its player code from the test's loopback server.
export NK_TEST_SCRIPT_SOURCES="http://127.0.0.1:*"

MEDIA="$E2E_TMP/media"
mkdir -p "$MEDIA"
# make_title DIR: DIR/title.mkv, two minutes of video and sound with English and French SRT
# and a Spanish ASS track, a line every two seconds in each.
make_title() {
  python3 - "$1" <<'PY'
import sys
d = sys.argv[1]
srt = lambda t: '00:%02d:%02d,%03d' % (int(t) // 60, int(t) % 60, round((t - int(t)) * 1000))
ass = lambda t: '0:%02d:%02d.%02d' % (int(t) // 60, int(t) % 60, round((t - int(t)) * 100))
for lang in ('eng', 'fre'):
    with open(f'{d}/{lang}.srt', 'w') as f:
        f.write('\n'.join(f'{i + 1}\n{srt(i * 2 + 0.2)} --> {srt(i * 2 + 1.8)}\n{lang} {i + 1}\n' for i in range(60)))
with open(f'{d}/spa.ass', 'w') as f:
    f.write('[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, '
            'SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, '
            'Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n'
            'Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1\n\n'
            '[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n')
    f.write(''.join(f'Dialogue: 0,{ass(i * 2 + 0.2)},{ass(i * 2 + 1.8)},Default,,0,0,0,,spa {i + 1}\n' for i in range(60)))
PY
  ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 \
    -i "$1/eng.srt" -i "$1/fre.srt" -i "$1/spa.ass" -t 120 -map 0:v -map 1:a -map 2 -map 3 -map 4 \
    -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -c:s:0 srt -c:s:1 srt -c:s:2 ass \
    -metadata:s:s:0 language=eng -metadata:s:s:1 language=fre -metadata:s:s:2 language=spa "$1/title.mkv"
}
ln -s "$(made_once vod-rewind-title "$(declare -f make_title)" make_title)/title.mkv" "$MEDIA/title.mkv"
serve_vod_page "$MEDIA"

NK_E2E_RUN_TIMEOUT=180 run_eval "$NK_SOURCE_DIR/tests/e2e/vod-rewind-eval.js" "$E2E_TMP/r.json"
R="$E2E_TMP/r.json"
cp "$R" "$ARTIFACTS/vod-rewind-result.json"
tail -5 "$E2E_TMP/streams.err" || true
expect_table "$R" <<'TABLE'
the title is proxied|r.proxied|true
its three text tracks|r.textTracks.join(",")|3:S_TEXT/UTF8:eng,4:S_TEXT/UTF8:fre,5:S_TEXT/ASS:spa
the film plays|r.plays|true
the engine lists no text track of its own|r.trackLabels.join(",")|English,French,Spanish
the cues reach the player|r.cuesBefore >= 2|true
the forward seek lands|r.forward|true
the page answers through the rewind|r.longestStallMs < 2000|true
the rewind lands within 2 s|r.landed|true
and plays on from there|r.playsAfter|true
the subtitles after the rewind come from the proxy|r.cueAtTarget|true
no errors in the console|r.errors.join("; ")|
TABLE
echo "vod_rewind: ok"
