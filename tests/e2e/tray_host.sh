#!/usr/bin/env bash
# With a tray host, closing the main window hides it and tells the page; with
# none, the icon-unavailable path leaves close-to-tray off and the window closes.
source "$(dirname "$0")/lib.sh"
HOST="$NK_BINARY_DIR/tests/fake_tray_host"
start_server

# watch_tray_word STEP: reports to the loopback server what the program's log says became of
# its icon, once it says it; the page closes the window only then.
watch_tray_word() {
  local log="$LOG_DIR/Pelu TV.log" word=""
  while [[ -z "$word" ]]; do
    if grep -qs '\[tray\] the tray host shows the icon' "$log"; then word=shown
    elif grep -qs '\[tray\] tray icon unavailable' "$log"; then word=unavailable
    else sleep 0.1; fi
  done
  curl -s -X POST "http://127.0.0.1:$PORT/report/tray-$word-$1" >/dev/null
}
# start_step STEP: the page's init for one step, and the watch of its log.
start_step() {
  rm -rf "$LOG_DIR"
  echo "window.__nkE2e = { port: $PORT, step: '$1' };" >"$E2E_TMP/init-$1.js"
  watch_tray_word "$1" &
  WATCH=$!
}
end_step() { kill "$WATCH" 2>/dev/null || true; wait "$WATCH" 2>/dev/null || true; }

# 1. No tray host (no session bus): the close ends the program with code 0.
start_step 1
run_program "$E2E_TMP/out" "$E2E_TMP/err" --nk-test-init "$E2E_TMP/init-1.js" \
  --nk-test-eval "$NK_SOURCE_DIR/tests/e2e/tray-close-eval.js" --nk-test-keep
end_step
expect_eq "exit code after close without tray" "$RC" "0"
if grep -q '^NK_TEST_RESULT ' "$E2E_TMP/out"; then fail "the window survived its close without a tray"; fi
grep -q '\[tray\] tray icon unavailable, close-to-tray disabled: ' "$LOG_DIR/Pelu TV.log" || fail "no tray warning"

# 2. A tray host on a private session bus: the close hides the window.
start_step 2
export HOST PROGRAM E2E_TMP NK_SOURCE_DIR WITH_X
set +e
timeout 150 dbus-run-session -- bash -c '
  "$HOST" >"$E2E_TMP/host.out" 2>&1 &
  # The program looks for the host once, at its start: on a loaded machine the host may take
  # seconds to own its name, and a program started before that finds no tray.
  for _ in $(seq 1200); do grep -q ready "$E2E_TMP/host.out" && break; sleep 0.05; done
  grep -q ready "$E2E_TMP/host.out" || { echo "the tray host did not own its name" >&2; exit 3; }
  "$WITH_X" "$PROGRAM" --nk-test-init "$E2E_TMP/init-2.js" \
    --nk-test-eval "$NK_SOURCE_DIR/tests/e2e/tray-close-eval.js" >"$E2E_TMP/out" 2>"$E2E_TMP/err"
'
RC=$?
set -e
end_step
cat "$E2E_TMP/err" >&2
expect_eq "exit code with tray" "$RC" "0"
grep -q '^registered ' "$E2E_TMP/host.out" || { cat "$E2E_TMP/host.out"; fail "the icon was not registered with the host"; }
marker_json NK_TEST_RESULT "$E2E_TMP/out" >"$E2E_TMP/result.json"
marker_json NK_TEST_WINDOW "$E2E_TMP/out" >"$E2E_TMP/window.json"
expect_eq "what became of the icon" "$(json_get "$E2E_TMP/result.json" r.tray)" "shown"
expect_eq "hidden-to-tray event" "$(json_get "$E2E_TMP/result.json" 'r.events.join(",")')" "hidden"
expect_eq "window hidden, not closed" "$(json_get "$E2E_TMP/window.json" r.visible)" "false"
# The middle click is wired through the indicator's own call, not a signal it does not have.
if grep -qi 'is invalid for instance\|invalid signal' "$E2E_TMP/err" "$LOG_DIR/Pelu TV.log" 2>/dev/null; then
  fail "GLib warned of an invalid signal"
fi

# 3. A host that owns its name but never takes the registration: no icon, so the
# close is not turned into a hide the user could not undo.
start_step 3
set +e
timeout 150 dbus-run-session -- bash -c '
  "$HOST" --never-register >"$E2E_TMP/host.out" 2>&1 &
  for _ in $(seq 1200); do grep -q ready "$E2E_TMP/host.out" && break; sleep 0.05; done
  grep -q ready "$E2E_TMP/host.out" || { echo "the tray host did not own its name" >&2; exit 3; }
  "$WITH_X" "$PROGRAM" --nk-test-init "$E2E_TMP/init-3.js" \
    --nk-test-eval "$NK_SOURCE_DIR/tests/e2e/tray-close-eval.js" --nk-test-keep >"$E2E_TMP/out" 2>"$E2E_TMP/err"
'
RC=$?
set -e
end_step
[[ $RC -eq 0 ]] || { grep -v 'ALSA\|AL lib' "$E2E_TMP/err" | tail -20; cat "$E2E_TMP/host.out"; } >&2
expect_eq "exit code with a host that shows nothing" "$RC" "0"
grep -q '^ignored ' "$E2E_TMP/host.out" || { cat "$E2E_TMP/host.out"; fail "the program did not offer its icon"; }
if grep -q '^NK_TEST_RESULT ' "$E2E_TMP/out"; then fail "the window was hidden with no icon to bring it back"; fi
grep -q '\[tray\] tray icon unavailable, close-to-tray disabled: the tray host did not show the icon' "$LOG_DIR/Pelu TV.log" ||
  fail "no word of the icon the host did not show"
echo "tray: ok"
