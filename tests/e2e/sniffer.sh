#!/usr/bin/env bash
# The page sniffer through the real program: a loopback page in the hidden
# window asks for manifests and media keys, and the main window hears of them
# through the sniffer's events until the time-out ends the sniff. Reports with
# keys that are not the sniff's change nothing, and the page itself reaches
# nothing of the program. Closing the main window ends the program even while
# a sniff runs.
source "$(dirname "$0")/lib.sh"

export NK_E2E_REPORTS="$E2E_TMP/reports"
: >"$NK_E2E_REPORTS"
start_server
export NK_TEST_ISOLATED_INIT="$NK_SOURCE_DIR/tests/e2e/sniffer-isolated.js"
export NK_TEST_PAGE_INIT="$NK_SOURCE_DIR/tests/e2e/sniffer-page-init.js"

run_program "$E2E_TMP/out" "$E2E_TMP/err" --nk-test-init "$E2E_TMP/init.js" \
  --nk-test-eval "$NK_SOURCE_DIR/tests/e2e/sniffer-eval.js"
[[ $RC -eq 0 ]] || { grep -v ALSA "$E2E_TMP/err" | tail -20; cat "$E2E_TMP/out"; fail "exit code $RC"; }
marker_json NK_TEST_RESULT "$E2E_TMP/out" >"$E2E_TMP/r.json" || true
[[ -s "$E2E_TMP/r.json" ]] || { cat "$E2E_TMP/out"; grep -v ALSA "$E2E_TMP/err" | tail; fail "no result"; }
R="$E2E_TMP/r.json"
BASE="http://127.0.0.1:$PORT"

urls='r.events.filter(e => e.name === "nk:sniff-candidate").map(e => e.p.url).sort().join(" ")'
expect_table "$R" <<TABLE
sniff_page answers null|JSON.stringify(r.start)|{"ok":null}
the window exists while sniffing|JSON.stringify(r.windowsDuring.ok.sort())|["main","sniffer"]
and is hidden|JSON.stringify(r.visibleDuring)|{"ok":false}
the sniff ended|r.ended|true
after the time-out|r.doneAfterMs >= 5900 && r.doneAfterMs < 15000|true
the window is gone|JSON.stringify(r.windowsAfter.ok)|["main"]
candidates of other hosts, each address once as the page gave it|$urls|https://cdn.example/a.m3u8?x https://cdn.example/b.mpd#t https://cdn.example/c.M3U8?q https://cdn.example/dashboard/stats https://cdn.example/req.mpd
a candidate's user agent and referer|(c => c.userAgent.length > 0 && c.referer === "$BASE/sniff/page.html")(r.events.find(e => e.name === "nk:sniff-candidate").p)|true
one media-key event for the sniff's two requests|r.events.filter(e => e.name === "nk:sniff-drm").length|1
no forged report got through|JSON.stringify(r.events).includes("forged")|false
done carries the fallback icon|JSON.stringify(r.events.filter(e => e.name === "nk:sniff-done").map(e => e.p))|[{"favicon":"$BASE/favicon.ico"}]
done comes last|r.events[r.events.length - 1].name|nk:sniff-done
the main window cannot report|r.reportFromMain.err|Command sniff_report not allowed by ACL
the probe refuses loopback|r.probeLoopback.err|BLOCKED:hostname resolves to a non-public address
and localhost|r.probeLocalhost.err|BLOCKED:hostname resolves to a non-public address
sniff_page refuses a file|r.badSniff.err|OTHER:url must be http or https
a cancel afterwards still ends with the held icon|JSON.stringify(r.secondDone)|{"favicon":"$BASE/favicon.ico"}
TABLE

wait_for_report "$NK_E2E_REPORTS" sniff-page 1
report_body "$NK_E2E_REPORTS" sniff-page 1 >"$E2E_TMP/page.json"
expect_table "$E2E_TMP/page.json" <<TABLE
the page: no bridge|r.bridge|undefined
the page: no endpoint map|r.endpoints|undefined
the page: no sandbox global|r.sandbox|false
the page: no test script of the main window|r.testInit|undefined
the page: no handler|r.handler|undefined
the page: no relay|r.relay|undefined
the page: media keys offered|r.keys|function
TABLE

wait_for_report "$NK_E2E_REPORTS" sniff-isolated 1
report_body "$NK_E2E_REPORTS" sniff-isolated 1 >"$E2E_TMP/isolated.json"
expect_table "$E2E_TMP/isolated.json" <<TABLE
wrong keys are answered like stale ones|JSON.stringify(r.slice(0, 5))|[{"ok":"null"},{"ok":"null"},{"ok":"null"},{"ok":"null"},{"ok":"null"}]
the sniffer window reaches no other command|r[5].err|Command vault_list not allowed by ACL
nor a plugin|r[6].err.startsWith("Command plugin:app") && r[6].err.endsWith(" not allowed by ACL")|true
TABLE
grep -q '"name":"sniff-click"' "$NK_E2E_REPORTS" || fail "the play button was not nudged"

# Closing the main window during a long sniff ends the program: the hidden
# window does not keep it alive until its time-out.
started=$SECONDS
run_program "$E2E_TMP/out2" "$E2E_TMP/err2" --nk-test-keep --nk-test-init "$E2E_TMP/init.js" \
  --nk-test-eval "$NK_SOURCE_DIR/tests/e2e/sniffer-close-eval.js"
[[ $RC -eq 0 ]] || { grep -v ALSA "$E2E_TMP/err2" | tail -20; fail "closing during a sniff: exit code $RC"; }
(( SECONDS - started < 40 )) || fail "the program outlived its main window by the sniff's time-out"
grep -c '"name":"sniff-page"' "$NK_E2E_REPORTS" | grep -qx 2 || fail "the second sniff did not open its page"
# The webview's helper processes of that run finish writing their cache on
# their own; the folders go only once they are gone.
webview_left() {
  local env
  for env in /proc/[0-9]*/environ; do
    [[ "$(cat "${env%/environ}/comm" 2>/dev/null)" == WebKit* ]] || continue
    grep -qsa "HOME=$HOME" "$env" && return 0
  done
  return 1
}
for _ in $(seq 100); do
  webview_left || break
  sleep 0.1
done
echo "sniffer: ok"
