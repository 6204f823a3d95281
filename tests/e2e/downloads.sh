#!/usr/bin/env bash
# The downloads page through the real program: a film made by ffmpeg is
# downloaded from a loopback origin, shown progressing and then ready on
# /downloads, played there from the vault, and deleted.
source "$(dirname "$0")/lib.sh"

export NK_E2E_DOWNLOADS_FILE="$E2E_TMP/film.mp4"
ffmpeg -v error -y -f lavfi -i testsrc=size=640x360:rate=25:duration=6 -c:v libx264 -preset ultrafast -b:v 3M \
  -pix_fmt yuv420p -movflags +faststart "$NK_E2E_DOWNLOADS_FILE"
start_server "$NK_SOURCE_DIR/tests/e2e/downloads-server.mjs"
echo "window.__nkE2e = { port: $PORT, downloads: true };" >"$E2E_TMP/init.js"

NK_E2E_RUN_TIMEOUT=180 run_eval "$NK_SOURCE_DIR/tests/e2e/downloads-eval.js" "$E2E_TMP/r.json"
expect_table "$E2E_TMP/r.json" <<'TABLE'
the store is reachable|r.hook|true
the page was reached|r.path|/downloads
empty at first|r.emptyFirst|true
shown progressing|r.progressed|true
then ready|r.done + " " + r.section|done ready
the title is text|r.titleText|Test <b>Film</b>
no address in the records|r.storedClean|true
the record|r.stored|["movie-77:done"]
from the vault|r.playedFrom|true
asked before deleting|r.asked|Delete this download?
deleted from the page|r.gone|true
and from the vault|r.listed|[]
empty again|r.emptyAfter|true
TABLE
[[ $(json_get "$E2E_TMP/r.json" r.played.ok) == true ]] || fail "it plays: $(json_get "$E2E_TMP/r.json" r.played)"
echo "downloads: ok"
