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
# With compositing off, WebKitGTK 2.50's UI process crashes (SIGSEGV) on a full navigation
# of the top page, and this road has two (/login to the home page, and back).
unset WEBKIT_DISABLE_COMPOSITING_MODE
HERE="$NK_SOURCE_DIR/tests/e2e"
FIXTURES="$NK_SOURCE_DIR/tests/fixtures"

# 1. The fakes, on free ports.
node "$FIXTURES/fakes.mjs" --mirrors 2 --seed 11 --live 300 --vod 200 --series 40 >"$E2E_TMP/fakes.json" 2>"$E2E_TMP/fakes.err" &
FAKES=$!
trap 'kill $FAKES 2>/dev/null; wait $FAKES 2>/dev/null; [[ -n "${NK_E2E_KEEP:-}" ]] || rm -rf "$E2E_TMP"' EXIT
for _ in $(seq 100); do [[ -s "$E2E_TMP/fakes.json" ]] && break; sleep 0.1; done
[[ -s "$E2E_TMP/fakes.json" ]] || { cat "$E2E_TMP/fakes.err"; fail "the fakes did not start"; }
F="$E2E_TMP/fakes.json"
OPERATOR=$(json_get "$F" r.operator)
CODE=$(json_get "$F" r.code)
CONTROL=$(json_get "$F" r.control)
# control PATH [JSON]: a request to the fakes' control server; prints the answer.
control() {
  node -e 'const [u, b] = process.argv.slice(1);
    fetch(u, b ? { method: "POST", body: b } : undefined).then((r) => r.text()).then((t) => process.stdout.write(t));' \
    "$CONTROL/$1" "${2:-}"
}
live_hits() {
  control stats | node -e 'let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () =>
    console.log(JSON.parse(s).servers.map((x) => x.hits.get_live_streams || 0).join(" ")))'
}

# 2. The program with the endpoint map of this fake operator.
fake_operator_program "$OPERATOR"

# 3. Sign in by typing, then the mirror: driven through WebKitWebDriver.
WD_PORT=$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })')
run_under_x "$E2E_TMP/out" "$E2E_TMP/err" bash -c '
  WebKitWebDriver --port="$1" >"$4/driver.log" 2>&1 &
  wd=$!
  node "$2/signin-driver.mjs" "$1" "$3" "$4/fakes.json"
  rc=$?
  kill $wd 2>/dev/null; wait $wd 2>/dev/null
  exit $rc' sh "$WD_PORT" "$HERE" "$PROGRAM" "$E2E_TMP"
marker_json NK_SIGNIN "$E2E_TMP/out" >"$E2E_TMP/s.json"
[[ -s "$E2E_TMP/s.json" ]] || { cat "$E2E_TMP/out" "$E2E_TMP/err"; fail "no result from the driver"; }
S="$E2E_TMP/s.json"
if [[ "$(json_get "$S" 'r.error || ""')" != "" ]]; then
  json_get "$S" 'JSON.stringify(r.page)'; echo
  tail -20 "$LOG_DIR"/*.log 2>/dev/null || true
  fail "driver: $(json_get "$S" r.error)"
fi

expect_eq "landed on the home page" "$(json_get "$S" r.landed)" "$(json_get "$S" r.signedIn.path)"
expect_eq "no first-run card once signed in" "$(json_get "$S" 'String(r.signedIn.firstRun)')" "null"
expect_eq "the operator entry" "$(json_get "$S" '[r.signedIn.entry.type, r.signedIn.entry.title, r.signedIn.entry.serverUrl].join(" ")')" "xtream Pelu TV $OPERATOR"
expect_eq "live rows from the operator" "$(json_get "$S" r.signedIn.live)" "300"
expect_eq "one sign-in, one playback token" \
  "$(json_get "$S" '["login", "token"].map((k) => r.statsAfterSignIn.operator.filter((c) => c.route === k).length).join(" ")')" "1 1"
expect_eq "the operator's player API asked with the playback token" \
  "$(json_get "$S" 'r.statsAfterSignIn.servers[0].log.filter((l) => l.what === "get_live_streams").every((l) => l.username === "app" && r.statsAfterSignIn.playbackTokens.includes(l.password))')" "true"
expect_eq "no mirror asked while the operator answers" \
  "$(json_get "$S" 'r.statsAfterSignIn.servers.slice(1).map((s) => s.hits.get_live_streams || 0).join(" ")')" "0 0"

expect_eq "mirrors stored" "$(json_get "$S" r.injected)" "true"
expect_eq "live rows from the first mirror" "$(json_get "$S" r.failedOver.live)" "300"
expect_eq "the first mirror served, the second was not needed" \
  "$(json_get "$S" '[1, 2].map((i) => (r.statsAfterFailover.servers[i].hits.get_live_streams || 0) > 0).join(" ")')" "true false"
expect_eq "the failover notice" "$(json_get "$S" 'r.toasts.includes("Switched to a backup server")')" "true"

# 4. A restart with every server of the account down.
before=$(live_hits)
for i in 0 1 2; do control fault "{\"server\":$i,\"mode\":\"reset\"}" >/dev/null; done
run_program "$E2E_TMP/out2" "$E2E_TMP/err2" --nk-test-eval "$HERE/signin-restart-eval.js"
[[ $RC -eq 0 ]] || { cat "$E2E_TMP/out2" "$E2E_TMP/err2" | tail -30; fail "exit code $RC after the restart"; }
marker_json NK_TEST_RESULT "$E2E_TMP/out2" >"$E2E_TMP/r.json"
R="$E2E_TMP/r.json"
[[ -s "$R" ]] || { cat "$E2E_TMP/out2" | tail -20; fail "no result after the restart"; }
after=$(live_hits)
expect_eq "still signed in" "$(json_get "$R" 'String(r.firstRun)')" "null"
expect_eq "the catalogue from the cache" "$(json_get "$R" '[r.live, r.vod > 0, r.series > 0].join(" ")')" "300 true true"
expect_eq "no live list fetched after the restart" "$after" "$before"
expect_eq "the entry's passwords in the credential store" "$(json_get "$R" '[r.mirrors, r.recordHasPassword].join(" ")')" "2 true"

# 5. Secrets only in the credential store: nothing the page keeps, and no file of the
# program's (web storage, the key-value file, logs, caches) holds the code or a token.
control stats | node -e 'let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () => {
  for (const t of JSON.parse(s).secrets) console.log(t); })' >"$E2E_TMP/secrets.txt"
echo "$CODE" >>"$E2E_TMP/secrets.txt"
json_get "$F" 'r.mirrorAccount.password' >>"$E2E_TMP/secrets.txt"
echo >>"$E2E_TMP/secrets.txt"
(( $(wc -l <"$E2E_TMP/secrets.txt") >= 5 )) || fail "too few secrets to look for"
while IFS= read -r secret; do
  [[ -n "$secret" ]] || continue
  for text in "$(json_get "$S" r.signedIn.storage)" "$(json_get "$S" r.failedOver.storage)" "$(json_get "$R" r.storage)"; do
    [[ "$text" != *"$secret"* ]] || fail "a secret in the page's storage"
  done
  if grep -rlaF -- "$secret" "$HOME" >"$E2E_TMP/found" 2>/dev/null; then
    fail "a secret in $(cat "$E2E_TMP/found" | head -3 | tr '\n' ' ')"
  fi
done <"$E2E_TMP/secrets.txt"
[[ -s "$XDG_DATA_HOME/com.pelutv.app/.xtream.creds.json" ]] || fail "no key-value file"
echo "signin: ok"
