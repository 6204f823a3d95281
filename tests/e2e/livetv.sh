#!/usr/bin/env bash
# The live TV screen in the real program, signed in against the fake operator (run under
# tests/fixtures/with-keyring.sh): a typed channel number plays, "]" zaps to the next, a
# channel whose AC-3 audio the webview refuses plays through the local transcoder, a
# stream that stalls is re-tuned and plays again, a dead one shows the failure panel, and
# a channel named like markup is shown as text; the filter chips show which is in force, an
# empty filter says so, and at 1024x640 the list starts on the first screen. The streams come
# from the stream fixture, behind the provider's stream addresses.
source "$(dirname "$0")/lib.sh"
HERE="$NK_SOURCE_DIR/tests/e2e"
signed_in_world --mirrors 1 --seed 5 --live 40 --vod 10 --series 4

export NK_E2E_MARK="nk-e2e-$$-$RANDOM"
WD_PORT=$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })')
NK_E2E_RUN_TIMEOUT=400 run_under_x "$E2E_TMP/out" "$E2E_TMP/err" bash -c '
  mkdir -p "$4/cwd" && cd "$4/cwd" && { ulimit -c 1048576 2>/dev/null || true; }
  WebKitWebDriver --port="$1" >"$4/driver.log" 2>&1 &
  wd=$!
  node "$2/livetv-driver.mjs" "$1" "$3" "$4/fakes.json" "$4/streams.json" "$2/livetv-init.js" "$5"
  rc=$?
  kill $wd 2>/dev/null; wait $wd 2>/dev/null
  exit $rc' sh "$WD_PORT" "$HERE" "$PROGRAM" "$E2E_TMP" "$ARTIFACTS"
marker_json NK_LIVETV "$E2E_TMP/out" >"$E2E_TMP/r.json"
R="$E2E_TMP/r.json"
[[ -s "$R" ]] || { cat "$E2E_TMP/out" "$E2E_TMP/err" | tail -30; fail "no result from the driver"; }
cp "$R" "$ARTIFACTS/livetv-result.json"
if [[ "$(json_get "$R" 'r.error || ""')" != "" ]]; then
  json_get "$R" 'JSON.stringify({ url: r.lastUrl, ...r.last, page: r.page })'; echo
  grep -h "nk:livetv\|nk:player\|audio-proxy" "$LOG_DIR"/*.log 2>/dev/null | tail -40 || true
  fail "driver: $(json_get "$R" r.error)"
fi

expect_table "$R" <<TABLE
the list holds every channel|r.listed.all|40
a name that looks like markup is text|[r.markup.shownAsText, r.markup.imgInName, r.markup.xss].join(" ")|true 0 false
a link plays the channel by itself|[r.linked.ctx.started, r.linked.advanced].join(" ")|true true
a reload before the linked channel plays still plays it|[r.relinked.ctx.id === r.channels[3].id, r.relinked.advanced, r.relinked.address].join(" ")|true true /livetv
typed number: plays|[r.typed.ctx.started, r.typed.advanced, r.typed.ctx.proxied].join(" ")|true true false
typed number: directly from the provider's address|r.typed.ctx.src.includes("/live/") && r.typed.ctx.src.endsWith(".ts")|true
"]": the next channel plays|[r.zapped.ctx.id === r.channels[3].id, r.zapped.advanced].join(" ")|true true
"]": the row has the focus|r.zapped.focused === r.channels[3].id|true
refused AC-3: through the transcoder|[r.transcoded.ctx.proxied, /^http:\/\/127\.0\.0\.1:\d+\/live\//.test(r.transcoded.ctx.src)].join(" ")|true true
refused AC-3: plays with decoded audio|[r.transcoded.advanced, r.transcoded.codec.audioCodec].join(" ")|true mp4a.40.2
stall: re-tuned by itself and plays|[r.retuned.ctx.seq > r.retuned.firstSeq, r.retuned.advanced].join(" ")|true true
dead stream: the failure panel|[r.dead.panel.channel === r.channels[9].name, r.dead.panel.buttons.includes("common.retry")].join(" ")|true true
dead stream: the diagnostic's verdict on the panel|r.diagnosed.reason|diagnostic
the panel stands above the player's controls|[r.retryTop, r.panelTextTop].join(" ")|itself itself
Retry by pointer tunes again|r.retryPointer|true
Retry by Enter (focused, the remote's OK) tunes again|[r.retryFocused, r.retryEnter].join(" ")|true true
right click: the channel menu, nothing tuned|[r.menu.actions.join(","), r.menu.narrow, r.menu.inside, r.menu.sameTune].join(" ")|play,test true true true
the menu's test: the stream test, nothing tuned|[r.tested.title === r.channels[2].name, r.tested.menuGone, r.tested.sameTune].join(" ")|true true true
the stream test: centred under the title bar, framed, closed by Escape|[r.tested.centred, r.tested.belowBar, r.tested.framed, r.tested.closedByEscape].join(" ")|true true true true
the row's star takes the press, the list stays|[r.starTop, r.star.pressed, r.star.scrolled].join(" ")|itself true false
search after scrolling: results at the top, no placeholders|[r.searched.scrollTop, r.searched.skeletons, r.searched.firstAtTop === r.searched.first].join(" ")|0 0 true
the more menu is a popup|[r.more.narrow, r.more.inside].join(" ")|true true
a chip pressed by pointer is in force, and looks it|[r.chips.pressed, r.chips.allPressed, r.chips.active !== r.chips.inactive].join(" ")|true false true
a search that matches nothing: its text, no placeholders|[r.noMatch.rows.length, r.noMatch.skeletons].join(" ")|0 0
no favourites left: their text, no placeholders|[r.noFavourites.status === r.texts.favoritesEmpty, r.noFavourites.skeletons].join(" ")|true 0
1024x640: the first channel on the first screen, nothing scrolled|[r.small.size.join("x"), r.small.inView, r.small.wide].join(" ")|1024x640 true false
TABLE
# The transcoder's ffmpeg ended with the program.
sleep 0.5
expect_eq "ffmpeg children left after exit" "$(ffmpeg_left "$NK_E2E_MARK")" "0"
echo "livetv: ok"
