#!/usr/bin/env bash
# The bridge knows who calls. The program's own top page may call; frames of
# any origin and a remote page in the main window cannot; no message stalls the
# page or kills it for good; the main window stays on the program's pages; file
# writes refuse a hard-linked target.
source "$(dirname "$0")/lib.sh"
# The frames' probes are inline scripts: what a frame can reach is tested here, the pages'
# script policy (which refuses them) in csp.sh.
export NK_TEST_SCRIPT_SOURCES="'unsafe-inline'"
# The probes are frames of the loopback server; the pages' frame policy refuses them (csp.sh).
export NK_TEST_FRAME_SOURCES="http://127.0.0.1:*"

export NK_E2E_REPORTS="$E2E_TMP/reports"
: >"$NK_E2E_REPORTS"
start_server
export NK_TEST_OPENER_LOG="$E2E_TMP/opened"

LOCAL="$XDG_STATE_HOME/com.pelutv.app"
mkdir -p "$LOCAL"
echo keep >"$E2E_TMP/outside.txt"
ln "$E2E_TMP/outside.txt" "$LOCAL/linked.txt"

# 1. From the program's own page.
run_program "$E2E_TMP/out1" "$E2E_TMP/err1" --nk-test-init "$E2E_TMP/init.js" \
  --nk-test-eval "$NK_SOURCE_DIR/tests/e2e/bridge-eval.js"
[[ $RC -eq 0 ]] || { cat "$E2E_TMP/out1" "$E2E_TMP/err1"; fail "run 1: exit code $RC"; }
marker_json NK_TEST_RESULT "$E2E_TMP/out1" >"$E2E_TMP/r1.json" || true
[[ -s "$E2E_TMP/r1.json" ]] || { cat "$E2E_TMP/out1"; fail "run 1: no result"; }

expect_table "$E2E_TMP/r1.json" <<TABLE
top page: a call answers|r.top.ok|Pelu TV
top page: its write lands|JSON.stringify(r.topWrite)|{"ok":null}
top page: a main-window command passes|"ok" in r.mainOnly|true
top page: events reach it|r.event && r.event.n|1
foreign frame: no bridge|r.foreign.handler.bridge|undefined
foreign frame: no handler to post to|r.foreign.handler.outcome.err|no handler
foreign frame: the page's own call posted to the top window|r.foreign["to-top"].outcome.answered|false
foreign frame: the old nonce form posted to the top window|r.foreign["to-top-old-form"].outcome.answered|false
foreign frame: a call posted to itself|r.foreign["to-self"].outcome.answered|false
same-origin frame: no handler|r.same.handler.outcome|undefined
same-origin frame: no bridge|r.same.handler.bridge|undefined
same-origin frame: a call posted to the top window|r.same.toTop.outcome.answered|false
same-origin frame: the page's own bridge object is the page|r.same.viaPage.outcome.ok|Pelu TV
flood: the frame posted|r.flood.outcome.posted|true
flood: the page answers afterwards|r.afterFlood.ok|Pelu TV
flood: within 100 ms|r.afterFloodMs < 100|true
bounds: above 64 MiB|r.bounds.tooLarge.err|bridge message larger than 64 MiB
bounds: 200 levels deep|r.bounds.deep200.err|bridge message nested deeper than 128 levels
bounds: 30000 levels deep|r.bounds.deep30k.err|bridge message nested deeper than 128 levels
bounds: a function|r.bounds.fn.err.startsWith("the arguments cannot be serialised: ")|true
bounds: a symbol|r.bounds.symbol.err.startsWith("the arguments cannot be serialised: ")|true
bounds: a bigint|r.bounds.bigint.err.startsWith("the arguments cannot be serialised: ")|true
bounds: a 6 MiB file write passes|JSON.stringify(r.bounds.sixMiB)|{"ok":null}
navigation: a plain link leaves the page where it was|r.leave.link.stayed + ":" + r.leave.link.marker|true:42
navigation: location.href leaves the page where it was|r.leave.location.stayed + ":" + r.leave.location.marker|true:42
hard link: whole-file write|r.hardLink.whole.err|forbidden path: $LOCAL/linked.txt has more than one hard link
hard link: append|r.hardLink.append.err|forbidden path: $LOCAL/linked.txt has more than one hard link
hard link: open for writing|r.hardLink.open.err|forbidden path: $LOCAL/linked.txt has more than one hard link
TABLE

[[ -f "$LOCAL/top.txt" ]] || fail "the page's own write did not land"
for f in "$LOCAL"/frame-*.txt; do [[ -e "$f" ]] && fail "a frame's call wrote $f"; done
expect_eq "the file outside behind the hard link" "$(cat "$E2E_TMP/outside.txt")" "keep"
expect_eq "links handed to the opener" "$(sort "$NK_TEST_OPENER_LOG" | tr '\n' ' ')" \
  "http://127.0.0.1:$PORT/landing.html?via=link http://127.0.0.1:$PORT/landing.html?via=location "
grep -q '"name":"landed"' "$NK_E2E_REPORTS" && fail "the main window arrived on the remote page"

# 2. The navigation rule bypassed: the main window on a remote page gets none
# of the program's globals and reaches nothing.
NK_TEST_FREE_NAVIGATION=1 start_program "$E2E_TMP/out2" "$E2E_TMP/err2" --nk-test-keep \
  --nk-test-init "$E2E_TMP/init.js" --nk-test-eval "$NK_SOURCE_DIR/tests/e2e/remote-eval.js"
wait_for_report "$NK_E2E_REPORTS" remote-top 1
stop_program
report_body "$NK_E2E_REPORTS" remote-top 1 >"$E2E_TMP/r2.json"
expect_table "$E2E_TMP/r2.json" <<TABLE
remote page: the main window shows it|r.href.startsWith("http://127.0.0.1:$PORT/remote-top.html")|true
remote page: no bridge|r.bridge|undefined
remote page: no endpoint map|r.endpoints|undefined
remote page: no sandbox global|r.sandbox|false
remote page: no handler|r.handler|undefined
remote page: a call posted to itself|r.answered|false
TABLE
[[ -e "$LOCAL/remote.txt" ]] && fail "the remote page's call wrote a file"

# 3. A killed page process: the window loads its page again, which answers.
cat "$E2E_TMP/init.js" "$NK_SOURCE_DIR/tests/e2e/crash-init.js" >"$E2E_TMP/crash-init.js"
start_program "$E2E_TMP/out3" "$E2E_TMP/err3" --nk-test-keep --nk-test-init "$E2E_TMP/crash-init.js"
wait_for_report "$NK_E2E_REPORTS" load 1
killed=0
while read -r pid comm; do
  [[ "$comm" == WebKitWebProces* ]] || continue
  kill -9 "$pid" && killed=$((killed + 1))
done < <(ps -o pid=,comm= --ppid "$PROGRAM_PID")
(( killed > 0 )) || fail "no page process to kill"
wait_for_report "$NK_E2E_REPORTS" load 2
stop_program
report_body "$NK_E2E_REPORTS" load 1 >"$E2E_TMP/r3a.json"
report_body "$NK_E2E_REPORTS" load 2 >"$E2E_TMP/r3b.json"
expect_eq "before the kill" "$(json_get "$E2E_TMP/r3a.json" r.answer.ok)" "Pelu TV"
expect_eq "after the kill" "$(json_get "$E2E_TMP/r3b.json" r.answer.ok)" "Pelu TV"
expect_eq "loaded again at the start page" "$(json_get "$E2E_TMP/r3b.json" r.href)" "$(json_get "$E2E_TMP/r3a.json" r.href)"
grep -q "the page of window main ended (crashed)" "$E2E_TMP/out3" || { cat "$E2E_TMP/out3"; fail "the dead page was not logged"; }

# 4. A document without a response of its own (about:blank) that replaced the
# page: the main window goes back to its start page.
cat "$E2E_TMP/init.js" "$NK_SOURCE_DIR/tests/e2e/blank-init.js" >"$E2E_TMP/blank-init.js"
start_program "$E2E_TMP/out4" "$E2E_TMP/err4" --nk-test-keep --nk-test-init "$E2E_TMP/blank-init.js"
wait_for_report "$NK_E2E_REPORTS" blank 2
stop_program
report_body "$NK_E2E_REPORTS" blank 2 >"$E2E_TMP/r4.json"
expect_eq "back on the start page after about:blank" "$(json_get "$E2E_TMP/r4.json" '`${r.first}:${r.href}`')" \
  "false:$(json_get "$E2E_TMP/r3a.json" r.href)"
E2E_HANG_EXPECTED=1
# 5. A page whose main thread never comes back: after the (here shortened) limit the window
# ends its page process and loads its page again, which answers.
cat "$E2E_TMP/init.js" "$NK_SOURCE_DIR/tests/e2e/hang-init.js" >"$E2E_TMP/hang-init.js"
NK_TEST_PAGE_HANG_LIMIT_MS=3000 start_program "$E2E_TMP/out5" "$E2E_TMP/err5" --nk-test-keep \
  --nk-test-init "$E2E_TMP/hang-init.js"
wait_for_report "$NK_E2E_REPORTS" hang 2
stop_program
report_body "$NK_E2E_REPORTS" hang 2 >"$E2E_TMP/r5.json"
expect_eq "after the hang" "$(json_get "$E2E_TMP/r5.json" r.answer.ok)" "Pelu TV"
grep -q "the page of window main has not answered for 3000 ms; ending its process" "$E2E_TMP/out5" ||
  { cat "$E2E_TMP/out5"; fail "the hung page was not logged"; }
grep -q "the page of window main ended (terminated)" "$E2E_TMP/out5" || fail "the hung page's end was not logged"
echo "bridge: ok"
