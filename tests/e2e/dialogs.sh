#!/usr/bin/env bash
# The sign-out confirmation and "Report a problem" of the settings page, by pointer and keys
# (see dialogs-driver.mjs).
source "$(dirname "$0")/lib.sh"

NK_E2E_RUN_TIMEOUT=240 run_driver dialogs-driver.mjs NK_DIALOGS
expect_table "$R" <<TABLE
no driver error|r.error ?? "none"|none
sign-out: centred under the title bar, framed|[r.signOut.centred, r.signOut.belowBar, r.signOut.framed].join(" ")|true true true
sign-out: Tab stays inside, Escape closes, focus back|[r.signOut.trapped, r.signOut.closedByEscape, r.signOut.focusBack].join(" ")|true true true
report: centred under the title bar, framed|[r.report.centred, r.report.belowBar, r.report.framed].join(" ")|true true true
report: Tab stays inside, Escape closes, focus back|[r.report.trapped, r.report.closedByEscape, r.report.focusBack].join(" ")|true true true
TABLE
echo "dialogs: ok"
