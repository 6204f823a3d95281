#!/usr/bin/env bash
# What the program and its webview write stays the user's alone under the usual umask 022:
# its data, state, cache and log folders are 0700 (one an earlier run left 0755 included),
# and no file or folder it made is open to the group or to others.
source "$(dirname "$0")/lib.sh"

umask 022
ID=com.pelutv.app
mkdir -p "$XDG_DATA_HOME/$ID" && chmod 755 "$XDG_DATA_HOME/$ID"
start_server
run_eval "$NK_SOURCE_DIR/tests/e2e/private_files-eval.js" "$E2E_TMP/r.json"
[[ "$(json_get "$E2E_TMP/r.json" r.written)" == true ]] || fail "the page wrote nothing"

for dir in "$XDG_DATA_HOME/$ID" "$XDG_STATE_HOME/$ID" "$XDG_CACHE_HOME/$ID" "$LOG_DIR"; do
  [[ -d "$dir" ]] || fail "no folder $dir"
  expect_eq "the mode of ${dir#"$HOME"/}" "$(stat -c %a "$dir")" 700
done
[[ -n "$(find "$XDG_DATA_HOME/$ID" -type f -path '*webview*' | head -1)" ]] || fail "the webview wrote no file"
ls "$LOG_DIR"/*.log >/dev/null 2>&1 || fail "no log file"
open=$(find "$XDG_DATA_HOME/$ID" "$XDG_STATE_HOME/$ID" "$XDG_CACHE_HOME/$ID" -perm /077 -printf '%m %P\n' | head -5)
[[ -z "$open" ]] || fail "open to others: $open"
echo "private_files: ok"
