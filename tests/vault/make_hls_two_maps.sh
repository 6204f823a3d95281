#!/usr/bin/env bash
# Makes an HLS title in DIR whose media playlist changes its initialisation
# section half-way: two fMP4 encodings of different sizes, each with its own
# "init.mp4" (same name, other folder), joined by a discontinuity. The
# playlist also carries the low-latency tags of a live edge (partial
# segments, a preload hint, a rendition report), naming files that do not
# exist, which a saved copy must neither fetch nor name. The encoder repeats
# its stream headers in every key frame: ffmpeg 5.1's HLS reader keeps the
# decoder set up by the first section, and reads the second size from them.
set -euo pipefail
dir="$1"
mkdir -p "$dir"
cd "$dir"
part() {  # folder size pattern
  mkdir -p "$1"
  ffmpeg -v error -y -f lavfi -i "$3=size=$2:rate=25:duration=2" \
    -c:v libx264 -preset ultrafast -g 25 -x264-params repeat-headers=1 \
    -f hls -hls_time 1 -hls_playlist_type vod -hls_segment_type fmp4 \
    -hls_fmp4_init_filename init.mp4 -hls_segment_filename "$1/seg%d.m4s" "$1/index.m3u8"
}
part p1 320x180 testsrc
part p2 640x360 testsrc2
segments() {  # folder: its map line and segments, folder-relative names made title-relative
  sed -n -e "s|^#EXT-X-MAP:URI=\"\(.*\)\"|#EXT-X-MAP:URI=\"$1/\1\"|p" \
    -e '/^#EXTINF/p' -e "s|^\(seg[0-9]*\.m4s\)$|$1/\1|p" "$1/index.m3u8"
}
{
  printf '#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:1\n#EXT-X-PLAYLIST-TYPE:VOD\n'
  printf '#EXT-X-SERVER-CONTROL:CAN-BLOCK-RELOAD=YES,PART-HOLD-BACK=1.5\n#EXT-X-PART-INF:PART-TARGET=0.5\n'
  segments p1
  printf '#EXT-X-DISCONTINUITY\n'
  segments p2
  printf '#EXT-X-PART:DURATION=0.5,URI="p2/ll-part0.m4s",INDEPENDENT=YES\n'
  printf '#EXT-X-PRELOAD-HINT:TYPE=PART,URI="p2/ll-part1.m4s"\n'
  printf '#EXT-X-RENDITION-REPORT:URI="other/index.m3u8",LAST-MSN=3,LAST-PART=1\n'
  printf '#EXT-X-ENDLIST\n'
} > index.m3u8
