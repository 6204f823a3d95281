#!/usr/bin/env bash
# The page bridge, the access list and the plugins, from the program's own page.
source "$(dirname "$0")/lib.sh"
# A frame of the loopback server asks for the bridge; the pages' frame policy refuses it
# (csp.sh).
export NK_TEST_FRAME_SOURCES="http://127.0.0.1:*"

start_server

for run in 1 2; do
  big=false
  [[ $run == 2 ]] && big=true
  echo "window.__nkE2e = { port: $PORT, big: $big };" >"$E2E_TMP/init.js"
  run_program "$E2E_TMP/out$run" "$E2E_TMP/err$run" --nk-test-init "$E2E_TMP/init.js" \
    --nk-test-eval "$NK_SOURCE_DIR/tests/e2e/plugins-eval.js"
  [[ $RC -eq 0 ]] || { cat "$E2E_TMP/out$run" "$E2E_TMP/err$run"; fail "run $run: exit code $RC"; }
  marker_json NK_TEST_RESULT "$E2E_TMP/out$run" >"$E2E_TMP/r$run.json"
  [[ -s "$E2E_TMP/r$run.json" ]] || { cat "$E2E_TMP/out$run"; fail "run $run: no result"; }
done
R1="$E2E_TMP/r1.json"
R2="$E2E_TMP/r2.json"

expect_eq "loop command" "$(json_get "$R1" 'r.loop.ok.platformSupported')" "false"
expect_eq "async command" "$(json_get "$R1" 'JSON.stringify(r.async)')" '{"ok":false}'
expect_eq "refused by the access list" "$(json_get "$R1" r.refused.err)" \
  "Command plugin:window|set_fullscreen not allowed by ACL"
expect_eq "cross-origin frame has no bridge" "$(json_get "$R1" r.frame.hasBridge)" "undefined"
# The backend's handler lives only in the bridge's isolated world: a frame has
# nothing to post to (bridge.sh covers the other ways a frame might try).
expect_eq "cross-origin frame refused" "$(json_get "$R1" r.frame.frame.err)" "no handler"
expect_eq "store empty on the first run" "$(json_get "$R1" r.store.existed)" "false"
expect_eq "store survives a restart" "$(json_get "$R2" '`${r.store.existed}:${r.store.previous}`')" "true:1"
store_file="$XDG_DATA_HOME/com.pelutv.app/.e2e-store.json"
[[ -f "$store_file" ]] || fail "no store file at $store_file"
grep -q '^  "runs": 2' "$store_file" || { cat "$store_file"; fail "the store file is not two-space indented JSON"; }

expect_eq "50 MB status" "$(json_get "$R2" r.http.status)" "200"
expect_eq "50 MB length" "$(json_get "$R2" r.http.total)" "52428800"
expect_eq "50 MB checksum" "$(json_get "$R2" r.http.checksum)" "$CHECKSUM"
(( $(json_get "$R2" r.http.pieces) > 10 )) || fail "the body came in one piece"
(( $(json_get "$R2" r.http.largest) <= 4194304 )) || fail "a piece larger than 4 MiB"
[[ "$(json_get "$R2" 'r.headerRefused.err || ""')" != "" ]] || fail "CR/LF in a header value was accepted"
[[ "$(json_get "$R2" 'r.schemeRefused.err || ""')" != "" ]] || fail "a file: address was accepted"
echo "plugins: ok"
