#!/usr/bin/env bash
# Fatal start-up failures end with exit code 101.
source "$(dirname "$0")/lib.sh"

# The context builder fails: one line on standard error, before any window
# and before any log file.
NK_TEST_SEAM=context-panic run_program "$E2E_TMP/out" "$E2E_TMP/err"
expect_eq "context panic exit code" "$RC" "101"
expect_eq "context panic stderr lines" "$(grep -c . "$E2E_TMP/err")" "1"
[[ ! -e "$LOG_DIR" ]] || fail "a log folder exists after a context failure"

# The tray menu cannot be built: the panic is logged, the window never shows.
NK_TEST_SEAM=tray-menu run_program "$E2E_TMP/out" "$E2E_TMP/err" \
  --nk-test-eval "$NK_SOURCE_DIR/tests/e2e/window-eval.js"
expect_eq "set-up failure exit code" "$RC" "101"
grep -q '\[panic\] Failed to setup app: menu item `show_hide` could not be created at ' "$LOG_DIR/Pelu TV.log" ||
  { cat "$LOG_DIR/Pelu TV.log" >&2; fail "no panic record in the log"; }
grep -q "panicked at" "$E2E_TMP/err" || fail "no standard panic report on stderr"
if grep -q '^NK_TEST_WINDOW ' "$E2E_TMP/out"; then fail "the page was evaluated after a failed set-up"; fi
echo "broken start-up: ok"
