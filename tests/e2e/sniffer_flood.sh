#!/usr/bin/env bash
# A sniffed page that floods the watcher (addresses of 60 MB, 100,000 candidates and
# media-key requests) does not freeze the program: the main window's backend calls keep
# being answered, and the main window hears of at most the sniff's share of candidates and
# of one media-key request.
source "$(dirname "$0")/lib.sh"

export NK_E2E_REPORTS="$E2E_TMP/reports"
: >"$NK_E2E_REPORTS"
start_server
export NK_TEST_PAGE_INIT="$NK_SOURCE_DIR/tests/e2e/sniffer-flood-page.js"
# The flood takes 10 s of a page process to go through, and four times that on a loaded
# machine; the eval gives it 90 s.
NK_E2E_RUN_TIMEOUT=180
run_eval "$NK_SOURCE_DIR/tests/e2e/sniffer-flood-eval.js" "$E2E_TMP/r.json"
cp "$E2E_TMP/r.json" "$ARTIFACTS/sniffer_flood-result.json"
expect_table "$E2E_TMP/r.json" <<'TABLE'
the whole flood went through the watcher|r.floodTaken|true
the sniff ended|r.done|1
the main window's calls kept being answered (longest wait under 3 s)|r.longestGapMs < 3000|true
and the ticker went on through the sniff|r.ticks >= 40|true
the sniff's share of candidates|r.candidates|200
no address over 8 KB|r.hugeCandidates|0
one media-key event|r.drm|1
TABLE
echo "sniffer_flood: ok"
