#!/usr/bin/env bash
# Makes an HLS title in DIR the way a stream server might publish it: a
# master playlist with two video variants and an audio group, fMP4 segments,
# every segment encrypted with AES-128 under one key named relative to the
# media playlists ("../enc.key"), and a METHOD=NONE key line before the real
# one. ffmpeg 5.1 cannot encrypt fMP4 itself, so openssl does it afterwards.
set -euo pipefail
dir="$1"
mkdir -p "$dir"
cd "$dir"
ffmpeg -v error -y -f lavfi -i testsrc=size=640x360:rate=25:duration=4 -f lavfi -i sine=frequency=440:duration=4 \
  -filter_complex "[0:v]split=2[v1][v2];[v2]scale=320:180[v2o]" -map "[v1]" -map "[v2o]" -map 1:a \
  -c:v libx264 -preset ultrafast -g 25 -c:a aac -b:a 64k \
  -f hls -hls_time 1 -hls_playlist_type vod -hls_segment_type fmp4 -master_pl_name master.m3u8 \
  -var_stream_map "v:0,agroup:aud v:1,agroup:aud a:0,agroup:aud,language:en,name:English,default:yes" \
  -hls_segment_filename 'stream_%v/seg%d.m4s' 'stream_%v/index.m3u8'
head -c 16 /dev/urandom > enc.key
key=$(od -An -tx1 enc.key | tr -d ' \n')
iv=00000000000000000000000000000001
for d in stream_*; do
  for f in "$d"/seg*.m4s; do
    openssl enc -aes-128-cbc -K "$key" -iv "$iv" -in "$f" -out "$f.enc"
    mv "$f.enc" "$f"
  done
  sed -i -e 's|^#EXT-X-PLAYLIST-TYPE:VOD|&\n#EXT-X-KEY:METHOD=NONE|' \
    -e "s|^#EXT-X-MAP:.*|&\n#EXT-X-KEY:METHOD=AES-128,URI=\"../enc.key\",IV=0x$iv|" "$d/index.m3u8"
done
