#!/usr/bin/env bash
# Viewer profiles end to end, in the real program built for the fake operator, with a real
# Secret Service (run under tests/fixtures/with-keyring.sh): after sign-in the gate asks who
# is watching; a profile with a PIN made in the gate is entered with its PIN; a favourite in
# it reaches the operator once, about 2.9 s after the toggle, and once more after a scripted
# conflict; it is absent in the other profile and still there after a restart; five wrong
# PINs lock the profile and then even the right one is refused; leaving the kids profile
# takes the account's access code; no PIN or code is kept in
# the page's storage.
bus="${DBUS_SESSION_BUS_ADDRESS:?run under tests/fixtures/with-keyring.sh}"
source "$(dirname "$0")/lib.sh"
export DBUS_SESSION_BUS_ADDRESS="$bus"
# With compositing off, WebKitGTK's UI process crashes on a full navigation of the top page.
unset WEBKIT_DISABLE_COMPOSITING_MODE

start_fakes --mirrors 0 --seed 13 --live 40 --vod 10 --series 4
build_fake_operator_program

NK_E2E_RUN_TIMEOUT=300 run_webdriver profiles-driver.mjs
marker_json NK_PROFILES "$E2E_TMP/out" >"$E2E_TMP/p.json"
P="$E2E_TMP/p.json"
[[ -s "$P" ]] || { tail -30 "$E2E_TMP/out" "$E2E_TMP/err"; fail "no result from the driver"; }
if [[ "$(json_get "$P" 'r.error || ""')" != "" ]]; then
  json_get "$P" 'JSON.stringify({ steps: r.steps, page: r.page })'; echo
  tail -20 "$LOG_DIR"/*.log 2>/dev/null || true
  fail "driver: $(json_get "$P" r.error)"
fi

expect_table "$P" <<'TABLE'
the gate asks for a profile after sign-in|r.gate.names.join(",")|Ann,Kid
the gate cannot be dismissed then|String(r.gate.closable)|false
picking the active profile closes it|String(r.gateAfterPick.open)|false
the new profile is on the operator with a PIN|[r.bobOnOperator.name, r.bobOnOperator.hasPin].join(" ")|Bob true
one state upload for two toggles a second apart|String(r.puts.length)|1
it goes up about 2.9 s after the first toggle|String(r.puts[0].after >= 2700 && r.puts[0].after <= 3900)|true
it carries both favourites|r.puts[0].fav.slice().sort().join(",")|101,102
a conflict is put again once|String(r.conflict.puts)|2
the second put is on the operator's newer base|String(r.conflict.bases[1] !== r.conflict.bases[0] && r.conflict.bases[1] < r.conflict.storedAt)|true
the local state wins on the operator|r.conflict.storedFav.slice().sort().join(",")|101,102,103
the page keeps the operator's time of its state|String(r.conflict.marker === r.conflict.storedAt)|true
the favourites of the new profile|r.bobFavourites.join(",")|101,102,103
none of them in the other profile|r.annFavourites.join(",")|
the gate asks again after a restart|r.gateAfterRestart.names.join(",")|Ann,Kid,Bob
the favourites survive the restart|r.bobFavouritesAfterRestart.join(",")|101,102,103
the kids profile marks its pages|String(r.kidsMarked)|true
leaving it with a wrong account code is refused|r.kidsExitWrong|That code doesn't match this account.
four refusals count down, the fifth locks|r.wrongPins.join(" / ")|Wrong PIN. 4 tries left. / Wrong PIN. 3 tries left. / Wrong PIN. 2 tries left. / Wrong PIN. 1 tries left. / Too many wrong tries. Try again in 5 min.
the right PIN is refused while locked|r.rightPinLocked|Too many wrong tries. Try again in 5 min.
the locked profile was not entered|String(r.activeAtEnd === r.ids.ann)|true
TABLE

# No PIN and no access code in what the page keeps (the PIN cache holds a salted hash).
for secret in '"2468"' "$CODE"; do
  for i in 0 1; do
    [[ "$(json_get "$P" "r.storage[$i]")" != *"$secret"* ]] || fail "a secret ($secret) in the page's storage"
  done
done
echo "profiles: ok"
