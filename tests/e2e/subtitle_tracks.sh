#!/usr/bin/env bash
# A Matroska film with an Arabic SRT track and a French ASS track, played in the real program
# signed in (run under tests/fixtures/with-keyring.sh): the Arabic track picked in the captions
# menu after the French one shows its cues alone, no cue of the ASS track with them, also
# when the webview turns the French track on by itself; and a cue on screen keeps clear of
# the big centre button and of the control bar while the controls show, paused and playing
# and at the largest subtitle size; once the controls go the cue comes down again.
source "$(dirname "$0")/lib.sh"

# make_tracks DIR: DIR/film.mkv, a plain picture (the cue boxes are found on it by colour)
# with a tone, an ASS track in French first and an SRT track in Arabic after it; both tracks
# have a two-line cue at the same times, one every 2 s.
make_tracks() {
  python3 - "$1" <<'PY'
import sys
stamp = lambda t: '00:%02d:%02d,%03d' % (int(t) // 60, int(t) % 60, round((t - int(t)) * 1000))
for name, line in (('ar', 'سطر {n} بالعربية\nوسطر ثان'), ('fr', 'Ligne {n} en français\net une autre')):
    with open(f'{sys.argv[1]}/{name}.srt', 'w', encoding='utf-8') as f:
        f.write('\n'.join(f'{i + 1}\n{stamp(i * 2 + 0.1)} --> {stamp(i * 2 + 1.9)}\n{line.format(n=i + 1)}\n' for i in range(60)))
PY
  ffmpeg -v error -y -f lavfi -i "color=c=0x2a4f7a:size=640x360:rate=25:duration=120" -f lavfi -i "sine=frequency=440:duration=120" \
    -i "$1/fr.srt" -i "$1/ar.srt" -map 0:v -map 1:a -map 2:s -map 3:s \
    -c:v libx264 -preset ultrafast -g 50 -pix_fmt yuv420p -c:a aac -shortest -c:s:0 ass -c:s:1 srt \
    -metadata:s:s:0 language=fre -metadata:s:s:1 language=ara "$1/film.mkv"
}
MEDIA_DIR="$(made_once subtitle-tracks "$(declare -f make_tracks)" make_tracks)"
export NK_FAKE_FILM_FORMATS="{\"5001\":{\"ext\":\"mkv\",\"file\":\"$MEDIA_DIR/film.mkv\"}}"
export NK_FAKE_FILM_SECONDS=120
signed_in_world --mirrors 1 --seed 5 --live 3 --vod 3 --series 1 --media "$E2E_TMP/fake-media"
run_driver subtitle-tracks-driver.mjs NK_SUBTITLE_TRACKS "to play" "nk:detail|nk:player|nk:vod|nk:subtitles"

echo "subtitle_tracks: $(json_get "$R" 'JSON.stringify({ menu: r.menu, french: r.french, arabic: r.arabic, webview: r.arabicAfterWebview, boxes: r.boxes })')"
expect_table "$R" <<'TABLE'
the captions menu lists both tracks and Off|r.menu.join(",")|French,Arabic,Off
French picked: only the French track shows, with its cues|[[...new Set(r.french.showing)].join(","), r.french.cues > 0, r.french.foreign.join("; ")].join(" ")|French true 
Arabic picked after it: its cues show|r.arabic.cues > 0|true
Arabic picked after it: only the Arabic track shows|[...new Set(r.arabic.showing)].join(",")|Arabic
Arabic picked after it: no French (ASS) cue on the way|r.arabic.foreign.join("; ")|
the French track turned on by the webview stays off|[[...new Set(r.arabicAfterWebview.showing)].join(","), r.arabicAfterWebview.cues > 0, r.arabicAfterWebview.foreign.join("; ")].join(" ")|Arabic true 
the largest subtitle size applies|r.xl|xl
a cue box was found on every picture|r.boxes.filter((b) => !b.cue).map((b) => b.name).join(", ")|
the controls showed where they should|r.boxes.map((b) => b.name + ": " + b.controls).join(", ")|paused, controls shown: true, playing, controls shown: true, playing, controls gone: false, largest size, paused, controls shown: true
the cue keeps clear of the centre button|r.boxes.filter((b) => b.overCentre).map((b) => b.name).join(", ")|
the cue keeps clear of the control bar while it shows|r.boxes.filter((b) => b.overBar).map((b) => b.name).join(", ")|
the cue comes down once the controls go|r.boxes[2].cueBottom > r.boxes[1].cueBottom|true
TABLE
echo "subtitle_tracks: ok"
