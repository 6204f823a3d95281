#!/usr/bin/env bash
# The live TV screen whose page stops answering while a channel plays through the local
# transcoder (run under tests/fixtures/with-keyring.sh): the window ends the page's process
# after its (here shortened) wait, the transcoder's ffmpeg is gone before the next page
# answers, and that page is live TV again, on the same channel, with a one-line notice.
source "$(dirname "$0")/lib.sh"
HERE="$NK_SOURCE_DIR/tests/e2e"
signed_in_world --mirrors 1 --seed 5 --live 12 --vod 4 --series 2

E2E_HANG_EXPECTED=1
# Shorter than the program's own wait, long enough that a page busy signing in on a loaded
# machine is not taken for a hung one.
export NK_TEST_PAGE_HANG_LIMIT_MS=8000
export NK_E2E_MARK="nk-e2e-$$-$RANDOM"
# The webview of this run refuses AC-3 on every page, the one loaded again included.
# Every toast a page shows is noted, as a user would read it while it stands.
{
  cat "$HERE/livetv-init.js"
  echo 'window.__nkRefuseAc3 = true;'
  cat <<'JS'
(() => {
  const seen = [];
  Object.defineProperty(window, '__nkToastsSeen', { value: seen });
  new MutationObserver(() => {
    for (const e of document.querySelectorAll('.nk-toast__title')) if (!seen.includes(e.textContent)) seen.push(e.textContent);
  }).observe(document, { subtree: true, childList: true, characterData: true });
})();
JS
} >"$E2E_TMP/hang-init.js"
WD_PORT=$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })')
NK_E2E_RUN_TIMEOUT=400 run_under_x "$E2E_TMP/out" "$E2E_TMP/err" bash -c '
  mkdir -p "$4/cwd" && cd "$4/cwd"
  WebKitWebDriver --port="$1" >"$4/driver.log" 2>&1 &
  wd=$!
  node "$2/livetv-hang-driver.mjs" "$1" "$3" "$4/fakes.json" "$4/streams.json" "$4/hang-init.js" "$NK_E2E_MARK"
  rc=$?
  kill $wd 2>/dev/null; wait $wd 2>/dev/null
  exit $rc' sh "$WD_PORT" "$HERE" "$PROGRAM" "$E2E_TMP"
R="$E2E_TMP/r.json"
marker_json NK_LIVETV_HANG "$E2E_TMP/out" >"$R"
[[ -s "$R" ]] || { cat "$E2E_TMP/out" "$E2E_TMP/err" | tail -30; fail "no result from the driver"; }
cp "$R" "$ARTIFACTS/livetv-hang-result.json"
if [[ "$(json_get "$R" 'r.error || ""')" != "" ]]; then
  json_get "$R" 'JSON.stringify(r.last)'; echo
  grep -h "nk:livetv\|nk:page-restart\|audio-proxy\|framework" "$LOG_DIR"/*.log 2>/dev/null | tail -40 || true
  fail "driver: $(json_get "$R" r.error)"
fi
grep -q "the page of window main has not answered for 8000 ms; ending its process" "$E2E_TMP/driver.log" ||
  fail "the hung page was not ended by the window"

expect_table "$R" <<TABLE
before: the channel plays through the transcoder|[r.before.ctx.proxied, r.ffmpegBefore.length > 0].join(" ")|true true
the transcoder's ffmpeg was gone before the next page answered|r.oldFfmpegLeft.length|0
the page is back on live TV, marked as loaded again|[r.firstAnswer.path, r.firstAnswer.restart.reason].join(" ")|/livetv hung
the same channel plays again, through a new transcode|[r.after.ctx.id === r.channel.id, r.after.ctx.proxied].join(" ")|true true
the notice says the player was restarted|r.noticeSeen.includes("The player stopped responding and was restarted.")|true
TABLE
# The program's end took the new page's transcode with it.
sleep 0.5
expect_eq "ffmpeg children left after exit" "$(ffmpeg_left "$NK_E2E_MARK")" "0"
echo "livetv_hang: ok"
