#!/usr/bin/env bash
# Vault downloads through the real program: a single MP4 file and an HLS
# title (360/720/1080, two audio tracks, subtitles, fMP4, AES-128) made by
# ffmpeg, fetched from a loopback origin, queued one after the other, then
# played back from the vault's playback server.
source "$(dirname "$0")/lib.sh"

export NK_E2E_VAULT_DIR="$E2E_TMP/origin"
bash "$NK_SOURCE_DIR/tests/vault/make_hls_ladder.sh" "$NK_E2E_VAULT_DIR/t" 4
ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=4 -c:v libx264 -preset ultrafast \
  -pix_fmt yuv420p -movflags +faststart "$NK_E2E_VAULT_DIR/film.mp4"
start_server "$NK_SOURCE_DIR/tests/e2e/vault-server.mjs"

run_eval "$NK_SOURCE_DIR/tests/e2e/vault-eval.js" "$E2E_TMP/r.json"
expect_table "$E2E_TMP/r.json" <<'TABLE'
both finished|r.finals.film + " " + r.finals.title|nk:vault-done nk:vault-done
the file started at once|r.filmStates|["downloading"]
one download at a time|r.order.indexOf("title:downloading") > r.order.indexOf("film:nk:vault-done")|true
listed complete|r.listed|["film:true","title:true"]
the file plays|r.played.ok|true
the file decrypts to what was sent|r.filmSame|true
the title's playlists|r.playlists|["v/index.m3u8","a0/index.m3u8","a1/index.m3u8","s0/index.m3u8"]
every piece as it was sent|r.mismatches|[]
only the 720 variant was fetched|r.otherVariants|[]
TABLE
(( $(json_get "$E2E_TMP/r.json" r.pieces) > 10 )) || fail "too few pieces: $(json_get "$E2E_TMP/r.json" r.pieces)"
# The containers hold no plaintext of what they keep.
! grep -q "EXTM3U" "$XDG_DATA_HOME"/com.pelutv.app/vault/title.pelu || fail "plaintext in the container"
echo "vault: ok"
