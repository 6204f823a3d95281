#!/usr/bin/env bash
# Warm-up through the real program: the set-up sweeps what an earlier run left
# in the staging directory, and a page starts a job, follows it by its events,
# reads the staged answers back and acknowledges them.
source "$(dirname "$0")/lib.sh"

start_server "$NK_SOURCE_DIR/tests/e2e/warmup-server.mjs"
echo "window.__nkE2e = { port: $PORT };" >"$E2E_TMP/init.js"

staging="$XDG_DATA_HOME/com.pelutv.app/warmup"
mkdir -p "$staging/left-by-an-earlier-run"
echo stale >"$staging/left-by-an-earlier-run/live-streams.dat"

run_program "$E2E_TMP/out" "$E2E_TMP/err" --nk-test-init "$E2E_TMP/init.js" \
  --nk-test-eval "$NK_SOURCE_DIR/tests/e2e/warmup-eval.js"
[[ $RC -eq 0 ]] || { grep -v ALSA "$E2E_TMP/err" | tail -20; cat "$E2E_TMP/out"; fail "exit code $RC"; }
marker_json NK_TEST_RESULT "$E2E_TMP/out" >"$E2E_TMP/r.json"
[[ -s "$E2E_TMP/r.json" ]] || { cat "$E2E_TMP/out"; grep -v ALSA "$E2E_TMP/err" | tail; fail "no result"; }
R="$E2E_TMP/r.json"

[[ ! -e "$staging/left-by-an-earlier-run" ]] || fail "the set-up left the earlier run's staging in place"
expect_eq "no job before the first start" "$(json_get "$R" r.before)" "null"
expect_eq "a new job" "$(json_get "$R" r.joined)" "false"
expect_eq "job id" "$(json_get "$R" r.jobIdLength)" "32"
expect_eq "events" "$(json_get "$R" 'r.events.join(",")')" "nk:warmup-kind-done,nk:warmup-done"
expect_eq "winning mirror" "$(json_get "$R" r.winner)" "1"
expect_eq "kind state" "$(json_get "$R" r.kindState)" "done"
expect_eq "job state" "$(json_get "$R" r.jobState)" "done"
expect_eq "categories after a redirect" "$(json_get "$R" r.cats)" "Général"
expect_eq "streams as the provider sent them" "$(json_get "$R" r.streamsEqual)" "true"
expect_eq "in pieces, the same text" "$(json_get "$R" r.piecesEqual)" "true"
(( $(json_get "$R" r.pieces) >= 3 )) || fail "3 MB came in fewer than three pieces"
expect_eq "read after acknowledgement" "$(json_get "$R" r.afterAck)" "NOT_FOUND:step"
expect_eq "acknowledged" "$(json_get "$R" r.ackedState)" "ingested"
expect_eq "a spec without its time-out" "$(json_get "$R" r.badSpec)" \
  'invalid args `spec` for command `warmup_start`: missing field `timeoutMs`'
echo "warmup: ok"
