#!/usr/bin/env bash
# The sign-in road on a desktop without a Secret Service (a bus on which none can start, as
# under a bare window manager): the sign-in works for the running program and the page says
# it will not be remembered; the channel list shows and a channel plays; a restart asks for
# the code again; with the settings switch on, a restart keeps the sign-in in a file that
# only the user can read.
source "$(dirname "$0")/lib.sh"
# With compositing off, WebKitGTK 2.50's UI process crashes on a full navigation of the top
# page, and this road has several.
unset WEBKIT_DISABLE_COMPOSITING_MODE
dbus-daemon --config-file="$NK_SOURCE_DIR/tests/fixtures/bus-without-services.conf" --nofork --print-address=3 \
  3>"$E2E_TMP/bus.address" >/dev/null 2>&1 &
BUS=$!
also_end $BUS
for _ in $(seq 100); do [[ -s "$E2E_TMP/bus.address" ]] && break; sleep 0.1; done
[[ -s "$E2E_TMP/bus.address" ]] || fail "no session bus"
export DBUS_SESSION_BUS_ADDRESS="$(head -1 "$E2E_TMP/bus.address")"

start_streams_and_fakes --mirrors 0 --seed 9 --live 20 --vod 5 --series 2
build_fake_operator_program
NK_E2E_RUN_TIMEOUT=400 run_webdriver signin-no-keyring-driver.mjs
marker_json NK_NOKEYRING "$E2E_TMP/out" >"$E2E_TMP/r.json"
R="$E2E_TMP/r.json"
[[ -s "$R" ]] || { cat "$E2E_TMP/out" "$E2E_TMP/err" | tail -30; fail "no result from the driver"; }
if [[ "$(json_get "$R" 'r.error || ""')" != "" ]]; then
  json_get "$R" 'JSON.stringify(r.last)'; echo
  tail -30 "$LOG_DIR"/*.log 2>/dev/null || true
  fail "driver: $(json_get "$R" r.error)"
fi

expect_table "$R" <<'TABLE'
the notice, not "Connected"|[r.signedIn.status.includes("Connected"), r.signedIn.status.includes("keyring")].join(" ")|false true
the user goes on when ready|[r.signedIn.continueShown, r.signedIn.submitHidden].join(" ")|true true
the channel list and a channel playing|[r.played.rows > 0, r.played.advanced].join(" ")|true true
a restart asks for the code again|[r.restarted.path, r.restarted.status.includes("Enter your activation code again")].join(" ")|/login true
the warning beside the switch|r.switchWarning.includes("no keyring protects it")|true
the switch on|r.switchOn|true
with the file, a restart is signed in|r.kept.path|/
and its channel list loads|r.keptChannels > 0|true
TABLE
FILE="$XDG_DATA_HOME/com.pelutv.app/sign-in-unprotected.json"
[[ -f "$FILE" && ! -L "$FILE" ]] || fail "no sign-in file"
expect_eq "the sign-in file's mode" "$(stat -c %a "$FILE")" "600"
grep -q '\[credentials\] no Secret Service' "$LOG_DIR/Pelu TV.log" || fail "the log does not say why"
echo "signin_no_keyring: ok"
