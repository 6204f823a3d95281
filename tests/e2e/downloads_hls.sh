#!/usr/bin/env bash
# An offline HLS copy through the real program: a title whose initialisation section
# changes half-way (and which carries a live edge's low-latency tags) is saved from a
# loopback origin, then played on the downloads page across the change without a request
# to the origin (see downloads-hls-driver.mjs).
source "$(dirname "$0")/lib.sh"

make_title() { bash "$NK_SOURCE_DIR/tests/vault/make_hls_two_maps.sh" "$1/t"; }
TITLE="$(made_once hls-two-maps "$(cat "$NK_SOURCE_DIR/tests/vault/make_hls_two_maps.sh")" make_title)/t"
export NK_E2E_HLS_DIR="$TITLE" NK_E2E_HLS_LOG="$E2E_TMP/origin.log"
: >"$NK_E2E_HLS_LOG"
start_server "$NK_SOURCE_DIR/tests/e2e/downloads-hls-server.mjs"
echo "window.__nkE2e = { port: $PORT, downloads: true };" >"$E2E_TMP/init.js"
printf 'pcm.!default { type null }\n' >"$HOME/.asoundrc"

run_driver downloads-hls-driver.mjs NK_DL_HLS "" "nk:downloads|vault|nk:player"
# What the origin heard, and when, beside what the driver saw.
node -e '
  const fs = require("fs");
  const r = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
  r.origin = fs.readFileSync(process.argv[2], "utf8").trim().split("\n").filter(Boolean).map((l) => {
    const [at, path] = l.split(" ");
    return { at: Number(at), path };
  });
  fs.writeFileSync(process.argv[1], JSON.stringify(r));' "$R" "$NK_E2E_HLS_LOG"
echo "downloads_hls: played $(json_get "$R" 'JSON.stringify(r.played)')"
expect_table "$R" <<'TABLE'
no driver error|r.error ?? "none"|none
the title was saved, listed as ready|r.saved|ready
each section fetched once|["/t/p1/init.mp4", "/t/p2/init.mp4"].map((p) => r.origin.filter((o) => o.path === p).length).join(" ")|1 1
no partial segment, hint or report fetched|r.origin.filter((o) => ["ll-part", "other/"].some((w) => o.path.includes(w))).length|0
played past the change|r.played.t > 3|true
without a media error|r.played.error|null
the first section's picture, then the second's|r.played.sizes.map((s) => s.size).join(" ")|320x180 640x360
the second size came after the first part's two seconds|r.played.sizes[1].at >= 1.5|true
the origin heard nothing while it played|r.origin.filter((o) => o.at >= r.playFrom).map((o) => o.path).join(" ")|
TABLE
echo "downloads_hls: ok"
