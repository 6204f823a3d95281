#!/usr/bin/env bash
# The programme guide end to end, in the real program built with its endpoint map pointing
# at the fake operator (run under tests/fixtures/with-keyring.sh, as sign-in needs): after
# signing in, /epg shows the programmes of the operator's gzip XMLTV at their times, the
# guide's hostile titles as text, the programme dialog of the live programme, and a past
# programme handed over to the live TV page in source time; a revisit reuses the parsed
# guide, a refresh downloads it again; a file that is no guide is said to be unreadable at once;
# and the parse ran in the worker.
bus="${DBUS_SESSION_BUS_ADDRESS:?run under tests/fixtures/with-keyring.sh}"
source "$(dirname "$0")/lib.sh"
export DBUS_SESSION_BUS_ADDRESS="$bus"
# A full navigation of the top page with compositing off crashes WebKitGTK 2.50's UI process.
unset WEBKIT_DISABLE_COMPOSITING_MODE

start_fakes --mirrors 1 --seed 11 --live 200 --vod 20 --series 5
build_fake_operator_program

NK_ARTIFACTS="$ARTIFACTS" NK_E2E_RUN_TIMEOUT=240 run_webdriver guide-driver.mjs
marker_json NK_GUIDE "$E2E_TMP/out" >"$E2E_TMP/g.json"
G="$E2E_TMP/g.json"
[[ -s "$G" ]] || { cat "$E2E_TMP/out" "$E2E_TMP/err" | tail -30; fail "no result from the driver"; }
if [[ "$(json_get "$G" 'r.error || ""')" != "" ]]; then
  json_get "$G" 'JSON.stringify(r.page)'; echo
  tail -30 "$LOG_DIR"/*.log 2>/dev/null || true
  fail "driver: $(json_get "$G" r.error)"
fi

expect_table "$G" <<'TABLE'
rows on the grid|r.grid.rows > 10|true
every cell at its time|JSON.stringify(r.grid.misplaced)|[]
a live programme per row in view|r.grid.live >= r.grid.rows|true
the hostile titles shown as text|[r.grid.hostileAsText, r.grid.markupInCells, String(r.grid.pwned)].join(" ")|2 0 null
TABLE
# Once; on a loaded machine a second load of the page can begin while the first still runs.
expect_eq "the guide downloaded for the grid, at most twice" "$(json_get "$G" '[1, 2].includes(r.hitsAfterFirst)')" "true"
expect_eq "the live programme's dialog" \
  "$(json_get "$G" '[r.liveDialog.title, r.liveDialog.actions.includes("watch"), r.liveDialog.markup, String(r.pwnedAfterDialog)].join(" | ")')" \
  '<script>window.__nkPwned = 1</script> | true | 0 | null'
echo "guide: in French and Arabic $(json_get "$G" 'JSON.stringify(r.languages)')"
expect_table "$G" <<'TABLE'
a replayable past programme the day before|Boolean(r.replayCell) && r.dayLabel !== "Today"|true
its dialog offers the replay|JSON.stringify(r.replayDialog.actions)|["catchup"]
TABLE
expect_eq "handed over in source time" \
  "$(json_get "$G" 'const q = new URLSearchParams(r.handOver); [q.has("channel"), q.get("cstart") === String(r.replayCell.start), Number(q.get("cstop")) - Number(q.get("cstart"))].join(" ")')" \
  "true true 3600000"
expect_table "$G" <<'TABLE'
the revisit drew the grid from the parsed guide|[r.gridAgain.cells > 0, r.hitsAfterRevisit - r.hitsAfterFirst].join(" ")|true 0
the refresh downloaded it again|[r.gridRefreshed.cells > 0, r.hitsAfterRefresh - r.hitsAfterRevisit].join(" ")|true 1
a file that is no guide said so|r.unreadable|The guide file could not be read.
the French dialog's date and times in French|[r.languages.fr.metaDay, r.languages.fr.timeClock, r.languages.fr.english].join(" ")|true true false
the Arabic dialog's date and times in Arabic|[r.languages.ar.metaDay, r.languages.ar.timeClock, r.languages.ar.english].join(" ")|true true false
TABLE
if grep -hE "epg-worker\]|worker parse failed|worker reported fallback" "$LOG_DIR"/*.log 2>/dev/null | head -3 | grep -q .; then
  grep -hE "epg-worker\]|worker parse failed|worker reported fallback" "$LOG_DIR"/*.log | head -3
  fail "the guide was not parsed in the worker"
fi
echo "guide: ok"
