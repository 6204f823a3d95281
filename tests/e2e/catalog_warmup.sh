#!/usr/bin/env bash
# The catalogue warm-up end to end, in the real program built for the fake operator, with a
# real Secret Service (run under tests/fixtures/with-keyring.sh): after sign-in the warming
# strip shows while the backend job fetches the live, film and series catalogues (the
# operator's server answers slowly, so the strip has time to appear), then goes; a channel the
# operator renames is relabelled by the next sync; a restart finds the catalogues cached and
# fetches nothing.
bus="${DBUS_SESSION_BUS_ADDRESS:?run under tests/fixtures/with-keyring.sh}"
source "$(dirname "$0")/lib.sh"
export DBUS_SESSION_BUS_ADDRESS="$bus"
# With compositing off, WebKitGTK 2.50's UI process crashes on a full navigation of the top
# page, and this road has several.
unset WEBKIT_DISABLE_COMPOSITING_MODE
HERE="$NK_SOURCE_DIR/tests/e2e"

# 1. The fakes, the operator's player API trickling.
start_fakes --mirrors 1 --seed 23 --live 300 --vod 200 --series 40
control fault '{"server":0,"mode":"trickle"}' >/dev/null

# 2. The program with the endpoint map of this fake operator.
build_fake_operator_program
INIT="$HERE/catalog-warmup-init.js"
COMMON="$HERE/catalog-warmup-common.js"

# drive PHASE OUT: one WebKitWebDriver session of the driver.
drive() {
  local port
  port=$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })')
  NK_E2E_RUN_TIMEOUT=300 run_under_x "$E2E_TMP/$1.out" "$E2E_TMP/$1.err" bash -c '
    WebKitWebDriver --port="$2" >"$6/driver-$1.log" 2>&1 &
    wd=$!
    node "$3/catalog-warmup-driver.mjs" "$1" "$2" "$4" "$6/fakes.json" "$5" "$7"
    rc=$?
    kill $wd 2>/dev/null; wait $wd 2>/dev/null
    exit $rc' sh "$1" "$port" "$HERE" "$PROGRAM" "$INIT" "$E2E_TMP" "$COMMON"
  marker_json NK_WARM "$E2E_TMP/$1.out" >"$E2E_TMP/$1.json"
  [[ -s "$E2E_TMP/$1.json" ]] || { cat "$E2E_TMP/$1.out" "$E2E_TMP/$1.err" | tail -30; fail "no result from the $1 driver"; }
  if [[ "$(json_get "$E2E_TMP/$1.json" 'r.error || ""')" != "" ]]; then
    json_get "$E2E_TMP/$1.json" 'JSON.stringify(r.page)'; echo
    tail -20 "$LOG_DIR"/*.log 2>/dev/null || true
    fail "$1 driver: $(json_get "$E2E_TMP/$1.json" r.error)"
  fi
}

# 3. Sign in, watch the warm-up, rename a channel. The page is kept busy, so that the warming
#    strip's island wakes only after the warm-up has begun, and must still show it.
cat "$HERE/catalog-warmup-init.js" "$HERE/catalog-warmup-busy-init.js" >"$E2E_TMP/busy-init.js"
INIT="$E2E_TMP/busy-init.js" drive signin
S="$E2E_TMP/signin.json"
expect_table "$S" <<'T'
the strip's island woke after the warm-up began|r.warmed.rec.idleHeldUntil|the warm-up began
the strip appeared|r.warmed.rec.stripShown|true
the strip went|r.stripGone|true
one warming start|r.warmed.rec.events.filter((e) => e.type === 'nk:catalog-warming-start').length|1
every kind done, with its rows|JSON.stringify(r.warmed.rec.events.filter((e) => e.type === 'nk:catalog-warming-progress' && e.detail.status === 'done').map((e) => [e.detail.kind, e.detail.count]).sort())|[["live",300],["series",40],["vod",200]]
no errors|JSON.stringify(r.warmed.rec.events.find((e) => e.type === 'nk:catalog-warmed').detail.errors)|{}
the backend job ingested the three kinds|JSON.stringify([...r.warmed.rec.kindDone].sort())|["live","series","vod"]
the rows in the cache|[r.warmed.counts.live, r.warmed.counts.vod, r.warmed.counts.series].join(" ")|300 200 40
the renamed channel relabelled|r.relabelled|Renamed <i>by</i> the operator
the sync asked the operator's delta|r.statsAfterRename.operator.filter((c) => c.route === 'sync').length > 0|true
T
# The job fetched each list once; the page's own loaders fetched none again.
expect_eq "one fetch per list" "$(json_get "$S" '["get_live_streams", "get_vod_streams", "get_series"].map((a) => r.statsAfterRename.servers[0].hits[a] || 0).join(" ")')" "1 1 1"

# 4. A restart: everything cached, nothing fetched, no strip, the new name kept.
cat "$COMMON" "$HERE/catalog-warmup-restart-eval.js" >"$E2E_TMP/restart-eval.js"
before=$(control stats | node -e 'let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () => { const h = JSON.parse(s).servers[0].hits; console.log(["get_live_streams", "get_vod_streams", "get_series"].map((a) => h[a] || 0).join(" ")); })')
run_program "$E2E_TMP/restart.out" "$E2E_TMP/restart.err" --nk-test-init "$INIT" --nk-test-eval "$E2E_TMP/restart-eval.js"
[[ $RC -eq 0 ]] || { tail -30 "$E2E_TMP/restart.out" "$E2E_TMP/restart.err"; fail "exit code $RC after the restart"; }
marker_json NK_TEST_RESULT "$E2E_TMP/restart.out" >"$E2E_TMP/restart.json"
R="$E2E_TMP/restart.json"
[[ -s "$R" ]] || { tail -20 "$E2E_TMP/restart.out"; fail "no result after the restart"; }
after=$(control stats | node -e 'let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () => { const h = JSON.parse(s).servers[0].hits; console.log(["get_live_streams", "get_vod_streams", "get_series"].map((a) => h[a] || 0).join(" ")); })')
expect_table "$R" <<'T'
the catalogues from the cache|[r.counts.live, r.counts.vod, r.counts.series].join(" ")|300 200 40
the new name kept|r.renamed|Renamed <i>by</i> the operator
no strip|r.stripShown|false
no backend job|JSON.stringify(r.kindDone)|[]
no warming shown|r.events.includes("nk:catalog-warming-start")|false
T
expect_eq "nothing fetched after the restart" "$after" "$before"

echo "catalog_warmup: ok"
