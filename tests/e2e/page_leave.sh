#!/usr/bin/env bash
# The page after one left in the middle of an IndexedDB write reads the same store at once
# (see page-leave-driver.mjs).
source "$(dirname "$0")/lib.sh"

run_webdriver page-leave-driver.mjs
marker_json NK_PAGE_LEAVE "$E2E_TMP/out" >"$E2E_TMP/r.json" || true
R="$E2E_TMP/r.json"
[[ -s "$R" ]] || { cat "$E2E_TMP/out" "$E2E_TMP/err" | tail -30; fail "no result from the driver"; }
expect_table "$R" <<TABLE
no driver error|r.error ?? "none"|none
the first page was writing|r.first|writing
the next page reads its store|typeof r.next === "object" ? r.next.r : r.next|read
TABLE
