#!/usr/bin/env bash
# Films in each container a provider serves them in: progressive MP4, HLS (TS segments) and
# Matroska through the range proxy (run under tests/fixtures/with-keyring.sh). Each film,
# resumed at 120 s, must start within 2 s of it; the subtitles of the MP4 (timed text) and
# the Matroska file (SRT) follow the captions menu, Off included, and the stored choice
# applies after a restart; Tab and the arrow keys reach the player's controls.
source "$(dirname "$0")/lib.sh"

# make_formats DIR: one three-minute film as DIR/film.mp4 (with timed text), DIR/film.mkv
# (with SRT) and DIR/hls/ (a VOD playlist of 6 s TS segments); a key frame every 2 s.
make_formats() {
  python3 - "$1/subs.srt" <<'PY'
import sys
stamp = lambda t: '%02d:%02d:%02d,000' % (t // 3600, t // 60 % 60, t % 60)
with open(sys.argv[1], 'w') as f:
    f.write('\n'.join(f'{i + 1}\n{stamp(i * 2)} --> {stamp(i * 2 + 1)}\nLine {i + 1}\nsecond line\n' for i in range(90)))
PY
  local src=(-f lavfi -i "testsrc2=size=320x180:rate=25:duration=180" -f lavfi -i "sine=frequency=440:duration=180")
  local enc=(-c:v libx264 -preset ultrafast -g 50 -pix_fmt yuv420p -c:a aac -shortest)
  ffmpeg -v error -y "${src[@]}" -i "$1/subs.srt" -map 0:v -map 1:a -map 2:s "${enc[@]}" -c:s mov_text \
    -metadata:s:s:0 language=eng -movflags +faststart "$1/film.mp4"
  ffmpeg -v error -y "${src[@]}" -i "$1/subs.srt" -map 0:v -map 1:a -map 2:s "${enc[@]}" -c:s srt \
    -metadata:s:s:0 language=eng "$1/film.mkv"
  mkdir -p "$1/hls"
  ffmpeg -v error -y "${src[@]}" "${enc[@]}" -f hls -hls_time 6 -hls_playlist_type vod \
    -hls_segment_filename "$1/hls/seg%03d.ts" "$1/hls/index.m3u8"
}
MEDIA_DIR="$(made_once film-formats "$(declare -f make_formats)" make_formats)"
# The catalogue's first three films, one per container.
export NK_FAKE_FILM_FORMATS="{\"5001\":{\"ext\":\"mp4\",\"file\":\"$MEDIA_DIR/film.mp4\"},\"5002\":{\"ext\":\"m3u8\",\"dir\":\"$MEDIA_DIR/hls\"},\"5003\":{\"ext\":\"mkv\",\"file\":\"$MEDIA_DIR/film.mkv\"}}"
export NK_MEDIA_FILMS='{"5001":"mp4","5002":"m3u8","5003":"mkv"}'
export NK_FAKE_FILM_SECONDS=180
signed_in_world --mirrors 1 --seed 5 --live 3 --vod 3 --series 1 --media "$E2E_TMP/fake-media"
run_driver library-media-driver.mjs NK_MEDIA "to play" "nk:detail|nk:player|nk:vod|nk:subtitles"

for f in mp4 m3u8 mkv; do
  echo "library_media: $f left at $(json_get "$R" "r.films.$f.left") s, resumed at $(json_get "$R" "r.films.$f.start") s; media: $(json_get "$R" "JSON.stringify(r.films.$f.log)")"
done
echo "library_media: subtitles $(json_get "$R" 'JSON.stringify(r.subtitles)'); after a restart $(json_get "$R" 'JSON.stringify(r.restarted)'); keys $(json_get "$R" 'JSON.stringify(r.keys)')"
expect_table "$R" <<'TABLE'
progressive MP4 resumed at 120 s starts there|Math.abs(r.films.mp4.start - 120) <= 2|true
HLS resumed at 120 s starts there|Math.abs(r.films.m3u8.start - 120) <= 2|true
Matroska resumed at 120 s starts there|Math.abs(r.films.mkv.start - 120) <= 2|true
MP4 and Matroska: the captions menu lists the film's one track|[r.subtitles.mp4.menu, r.subtitles.mkv.menu].join(" ")|English,Off English,Off
MP4 and Matroska: English shows its cues, and is stored|[r.subtitles.mp4.englishShows, r.subtitles.mkv.englishShows, r.subtitles.mkv.storedEnglish].join(" ")|true true en
MP4 and Matroska: Off leaves no cue showing, and is stored|[r.subtitles.mp4.afterOff.length, r.subtitles.mkv.afterOff.length, r.subtitles.mkv.stored].join(" ")|0 0 off
a cue is drawn once: shaka-player's display stays hidden|r.subtitles.mkv.english.drawn|
the controls show again when the pointer moves|r.subtitles.mkv.controlsOnPointer|true
after a restart the stored choice shows English by itself|r.restarted.englishShows|true
Tab reaches play, seek and the settings with tracks and subtitles|["Pause", "Seek", "More settings"].every((c) => r.keys.tabbed.includes(c))|true
TABLE
echo "library_media: ok"
