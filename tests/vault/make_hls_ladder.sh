#!/usr/bin/env bash
# Makes an HLS title in DIR with a quality ladder: 360, 720 and 1080 line
# variants in fMP4, two audio tracks (en, fr) and English subtitles in one
# group each, the 720 variant's segments encrypted with AES-128 under a key
# named relative to its playlist ("../enc.key").
set -euo pipefail
dir="$1"
secs="${2:-8}"
mkdir -p "$dir"
cd "$dir"
video() {  # name size bitrate
  mkdir -p "$1"
  ffmpeg -v error -y -f lavfi -i "testsrc=size=$2:rate=25:duration=$secs" -c:v libx264 -preset ultrafast \
    -b:v "$3" -g 25 -f hls -hls_time 1 -hls_playlist_type vod -hls_segment_type fmp4 \
    -hls_fmp4_init_filename init.mp4 -hls_segment_filename "$1/seg%d.m4s" "$1/index.m3u8"
}
audio() {  # name frequency
  mkdir -p "$1"
  ffmpeg -v error -y -f lavfi -i "sine=frequency=$2:duration=$secs" -c:a aac -b:a 64k \
    -f hls -hls_time 1 -hls_playlist_type vod -hls_segment_type fmp4 \
    -hls_fmp4_init_filename init.mp4 -hls_segment_filename "$1/seg%d.m4s" "$1/index.m3u8"
}
video v360 640x360 600k
video v720 1280x720 4M
video v1080 1920x1080 6M
audio a_en 440
audio a_fr 660
mkdir -p subs
printf 'WEBVTT\n\n00:00:00.000 --> 00:00:02.000\nHello\n' > subs/sub0.vtt
printf '#EXTM3U\n#EXT-X-TARGETDURATION:%s\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:%s.0,\nsub0.vtt\n#EXT-X-ENDLIST\n' \
  "$secs" "$secs" > subs/index.m3u8
head -c 16 /dev/urandom > enc.key
key=$(od -An -tx1 enc.key | tr -d ' \n')
iv=00000000000000000000000000000001
for f in v720/seg*.m4s; do
  openssl enc -aes-128-cbc -K "$key" -iv "$iv" -in "$f" -out "$f.enc"
  mv "$f.enc" "$f"
done
sed -i -e "s|^#EXT-X-MAP:.*|&\n#EXT-X-KEY:METHOD=AES-128,URI=\"../enc.key\",IV=0x$iv|" v720/index.m3u8
cat > master.m3u8 <<'M3U8'
#EXTM3U
#EXT-X-VERSION:7
#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aud",LANGUAGE="en",NAME="English",DEFAULT=YES,URI="a_en/index.m3u8"
#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aud",LANGUAGE="fr",NAME="French",URI="a_fr/index.m3u8"
#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID="subs",LANGUAGE="en",NAME="English",URI="subs/index.m3u8"
#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=640x360,AUDIO="aud",SUBTITLES="subs"
v360/index.m3u8
#EXT-X-STREAM-INF:BANDWIDTH=4200000,AVERAGE-BANDWIDTH=4000000,RESOLUTION=1280x720,AUDIO="aud",SUBTITLES="subs"
v720/index.m3u8
#EXT-X-STREAM-INF:BANDWIDTH=6500000,RESOLUTION=1920x1080,AUDIO="aud",SUBTITLES="subs"
v1080/index.m3u8
M3U8
