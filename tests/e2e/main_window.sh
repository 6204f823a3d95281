#!/usr/bin/env bash
# The program starts, shows its frameless main window with the embedded home
# page, and the window globals exist before the page's first script.
source "$(dirname "$0")/lib.sh"

shot="$ARTIFACTS/main-window.png"
rm -f "$shot"
run_program "$E2E_TMP/out" "$E2E_TMP/err" \
  --nk-test-init "$NK_SOURCE_DIR/tests/e2e/probe-init.js" \
  --nk-test-eval "$NK_SOURCE_DIR/tests/e2e/window-eval.js" \
  --nk-test-snapshot "$shot"
cat "$E2E_TMP/err" >&2
[[ $RC -eq 0 ]] || { cat "$E2E_TMP/out"; fail "exit code $RC"; }

marker_json NK_TEST_RESULT "$E2E_TMP/out" >"$E2E_TMP/result.json"
marker_json NK_TEST_WINDOW "$E2E_TMP/out" >"$E2E_TMP/window.json"
[[ -s "$E2E_TMP/result.json" ]] || { cat "$E2E_TMP/out"; fail "no evaluation result"; }
R="$E2E_TMP/result.json"
W="$E2E_TMP/window.json"

expect_eq "title" "$(json_get "$R" r.title)" "Pelu TV"
expect_eq "served from the embedded files" "$(json_get "$R" 'r.href.startsWith("app://localhost/")')" "true"
expect_eq "secure context" "$(json_get "$R" r.secure)" "true"
expect_eq "__nkE before the first script" "$(json_get "$R" r.probe.nkEType)" "object"
expect_eq "__nkE frozen" "$(json_get "$R" r.probe.nkEFrozen)" "true"
expect_eq "__nkE keys" "$(json_get "$R" 'r.probe.nkEKeys.join(",")')" \
  "edge,api,app,people,nkApi,nkEpg,denyHeader,site,minVersion"
expect_eq "__NK_SANDBOX__ defined" "$(json_get "$R" r.probe.sandboxDefined)" "true"
expect_eq "__NK_SANDBOX__ null" "$(json_get "$R" r.probe.sandboxIsNull)" "true"
expect_eq "no page script ran before" "$(json_get "$R" r.probe.scriptsBefore)" "0"
expect_eq "endpoint map is the configured one" "$(json_get "$R" r.endpoints.edge)" \
  "$(node -e 'process.stdout.write(require(process.argv[1]).edge)' "${NK_ENDPOINTS_FILE:-$NK_SOURCE_DIR/config/endpoints.json}")"
expect_eq "assignment to the frozen map" "$(json_get "$R" 'r.edgeAfterAssign === r.endpoints.edge')" "true"
expect_eq "loop command" "$(json_get "$R" 'JSON.stringify(r.loopCommand)')" '{"ok":null}'
expect_eq "async command" "$(json_get "$R" 'JSON.stringify(r.asyncCommand)')" '{"ok":false}'
# Unknown names have no grant, so the access list refuses them first.
expect_eq "unknown command" "$(json_get "$R" r.unknownCommand.err)" "Command no_such_command not allowed by ACL"

expect_eq "window label" "$(json_get "$W" r.label)" "main"
expect_eq "window shown" "$(json_get "$W" r.visible)" "true"
expect_eq "frameless" "$(json_get "$W" r.decorated)" "false"
expect_eq "size" "$(json_get "$W" '`${r.width}x${r.height}`')" "1300x850"

[[ -s "$shot" ]] || fail "no screenshot"
# A laid-out page is not one flat colour.
colours=$(convert "$shot" -format %k info:)
(( colours > 4 )) || fail "the screenshot is a flat picture ($colours colours)"

# Logging: both files exist in the log folder and carry records.
ls "$LOG_DIR/Pelu TV.log" "$LOG_DIR/app-$(date +%Y-%m-%d).log" >/dev/null || fail "log files missing"
echo "main window: ok"

# Nothing of the interface is read from disk: the page comes from the table
# compiled into the program. The files are served by the program process, the
# one traced here.
run_under_x "$E2E_TMP/out" "$E2E_TMP/err" strace -qq -e trace=open,openat,newfstatat,statx,access -o "$E2E_TMP/files" \
  "$PROGRAM" --nk-test-eval "$NK_SOURCE_DIR/tests/e2e/window-eval.js"
expect_eq "exit code under strace" "$RC" "0"
grep -q '^NK_TEST_RESULT ' "$E2E_TMP/out" || fail "no page under strace"
grep -q 'Pelu TV.log' "$E2E_TMP/files" || fail "the trace saw no file opens"
if grep -q "ui/dist" "$E2E_TMP/files"; then
  grep "ui/dist" "$E2E_TMP/files" | head -5 >&2
  fail "the program read the interface's build output from disk"
fi
echo "no interface file read from disk: ok"
