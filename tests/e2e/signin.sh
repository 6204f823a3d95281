#!/usr/bin/env bash
# The sign-in road end to end, in the real program built with its endpoint map pointing at
# the fake operator, with a real Secret Service (run under tests/fixtures/with-keyring.sh):
# typing the access code on /login lands on the home page signed in with the live catalogue
# of the operator's server; with that server down the account's first mirror serves it;
# after a restart with every server down the catalogue comes from the cache; and no code,
# token or password is kept anywhere but in the credential store.
bus="${DBUS_SESSION_BUS_ADDRESS:?run under tests/fixtures/with-keyring.sh}"
source "$(dirname "$0")/lib.sh"
export DBUS_SESSION_BUS_ADDRESS="$bus"
# The road runs twice: with compositing off (lib.sh's default, where WebKitGTK 2.50 crashed on
# a cross-document view transition, and this road has two full navigations) and with it on
# (E2E_COMPOSITING=on: Xvfb's software GL).
[[ "${E2E_COMPOSITING:-on}" == off ]] || unset WEBKIT_DISABLE_COMPOSITING_MODE
HERE="$NK_SOURCE_DIR/tests/e2e"

# 1. The fakes, on free ports.
start_fakes --mirrors 2 --seed 11 --live 300 --vod 200 --series 40
live_hits() {
  control stats | node -e 'let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () =>
    console.log(JSON.parse(s).servers.map((x) => x.hits.get_live_streams || 0).join(" ")))'
}

# 2. The program with the endpoint map of this fake operator.
build_fake_operator_program

# 3. Sign in by typing, then the mirror: driven through WebKitWebDriver.
run_webdriver signin-driver.mjs
marker_json NK_SIGNIN "$E2E_TMP/out" >"$E2E_TMP/s.json"
[[ -s "$E2E_TMP/s.json" ]] || { cat "$E2E_TMP/out" "$E2E_TMP/err"; fail "no result from the driver"; }
S="$E2E_TMP/s.json"
if [[ "$(json_get "$S" 'r.error || ""')" != "" ]]; then
  json_get "$S" 'JSON.stringify(r.page)'; echo
  tail -20 "$LOG_DIR"/*.log 2>/dev/null || true
  fail "driver: $(json_get "$S" r.error)"
fi

expect_table "$S" <<TABLE
landed on the home page|r.landed|$(json_get "$S" r.signedIn.path)
no first-run card once signed in|String(r.signedIn.firstRun)|null
the operator entry|[r.signedIn.entry.type, r.signedIn.entry.title, r.signedIn.entry.serverUrl].join(" ")|xtream Pelu TV $OPERATOR
live rows from the operator|r.signedIn.live|300
one sign-in, one playback token|["login", "token"].map((k) => r.statsAfterSignIn.operator.filter((c) => c.route === k).length).join(" ")|1 1
the operator's player API asked with the playback token|r.statsAfterSignIn.servers[0].log.filter((l) => l.what === "get_live_streams").every((l) => l.username === "app" && r.statsAfterSignIn.playbackTokens.includes(l.password))|true
no mirror asked while the operator answers|r.statsAfterSignIn.servers.slice(1).map((s) => s.hits.get_live_streams ?? 0).join(" ")|0 0
mirrors stored|r.injected|true
live rows from the first mirror|r.failedOver.live|300
the first mirror served, the second was not needed|[1, 2].map((i) => (r.statsAfterFailover.servers[i].hits.get_live_streams ?? 0) > 0).join(" ")|true false
the failover notice|r.toasts.includes("Switched to a backup server")|true
TABLE

# 4. A restart with every server of the account down.
before=$(live_hits)
for i in 0 1 2; do control fault "{\"server\":$i,\"mode\":\"reset\"}" >/dev/null; done
run_program "$E2E_TMP/out2" "$E2E_TMP/err2" --nk-test-eval "$HERE/signin-restart-eval.js"
[[ $RC -eq 0 ]] || { cat "$E2E_TMP/out2" "$E2E_TMP/err2" | tail -30; fail "exit code $RC after the restart"; }
marker_json NK_TEST_RESULT "$E2E_TMP/out2" >"$E2E_TMP/r.json"
R="$E2E_TMP/r.json"
[[ -s "$R" ]] || { cat "$E2E_TMP/out2" | tail -20; fail "no result after the restart"; }
after=$(live_hits)
expect_table "$R" <<'TABLE'
still signed in|String(r.firstRun)|null
the catalogue from the cache|[r.live, r.vod > 0, r.series > 0].join(" ")|300 true true
the entry's passwords in the credential store|[r.mirrors, r.recordHasPassword].join(" ")|2 true
TABLE
expect_eq "no live list fetched after the restart" "$after" "$before"

# 5. Secrets only in the credential store: nothing the page keeps, and no file of the
# program's (web storage, the key-value file, logs, caches) holds the code or a token.
control stats | node -e 'let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () => {
  for (const t of JSON.parse(s).secrets) console.log(t); })' >"$E2E_TMP/secrets.txt"
echo "$CODE" >>"$E2E_TMP/secrets.txt"
json_get "$F" 'r.mirrorAccount.password' >>"$E2E_TMP/secrets.txt"
echo >>"$E2E_TMP/secrets.txt"
(( $(wc -l <"$E2E_TMP/secrets.txt") >= 5 )) || fail "too few secrets to look for"
STORED=("$(json_get "$S" r.signedIn.storage)" "$(json_get "$S" r.failedOver.storage)" "$(json_get "$R" r.storage)")
while IFS= read -r secret; do
  [[ -n "$secret" ]] || continue
  for text in "${STORED[@]}"; do
    [[ "$text" != *"$secret"* ]] || fail "a secret in the page's storage"
  done
  if grep -rlaF -- "$secret" "$HOME" >"$E2E_TMP/found" 2>/dev/null; then
    fail "a secret in $(cat "$E2E_TMP/found" | head -3 | tr '\n' ' ')"
  fi
done <"$E2E_TMP/secrets.txt"
[[ -s "$XDG_DATA_HOME/com.pelutv.app/.xtream.creds.json" ]] || fail "no key-value file"
echo "signin: ok"
