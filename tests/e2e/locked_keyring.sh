#!/usr/bin/env bash
# A keyring that is locked and never unlocked, and a Discord that never answers (run under
# tests/fixtures/with-keyring.sh): the downloads list and the presence calls leave the page
# running (a page timer keeps ticking), the locked store is named as locked, and a Discord
# that did not answer is not waited for again at once.
source "$(dirname "$0")/lib.sh"
use_keyring_bus
export WEBKIT_DISABLE_COMPOSITING_MODE=1  # no navigation here
HERE="$NK_SOURCE_DIR/tests/e2e"

# 1. A first run makes the download key, in the keyring.
echo 'return await window.__NK_BRIDGE__.invoke("vault_key_status", {});' >"$E2E_TMP/first.js"
run_eval "$E2E_TMP/first.js" "$E2E_TMP/first.json"
expect_eq "the key in the keyring" "$(json_get "$E2E_TMP/first.json" '[r.keyError, r.keyInStore].join(" ")')" " true"

# 2. The keyring locked; a Discord that takes connections and never says a word.
gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
  --method org.freedesktop.Secret.Service.Lock "[objectpath '/org/freedesktop/secrets/collection/login']" >/dev/null
node -e 'require("net").createServer(() => {}).listen(process.argv[1], () => console.log("ready"))' \
  "$XDG_RUNTIME_DIR/discord-ipc-0" >"$E2E_TMP/discord.out" 2>&1 &
DISCORD=$!
also_end $DISCORD
for _ in $(seq 100); do grep -q ready "$E2E_TMP/discord.out" && break; sleep 0.1; done

# 3. The page's calls, with its timer ticking.
run_eval "$HERE/locked-keyring-eval.js" "$E2E_TMP/r.json"
R="$E2E_TMP/r.json"
json_get "$R" 'JSON.stringify(r)'; echo
expect_table "$R" <<'TABLE'
the page timer kept ticking|r.ticks > 5|true
the event loop answered while Discord was waited for|r.order.indexOf("loop") < r.order.indexOf("presence")|true
and while the listing waited on the keyring|[r.list.ms < 1000, r.order.indexOf("loop") < r.order.indexOf("list")].includes(true)|true
the presence call ended with Discord's silence|[r.presence.ok, /no answer from Discord/.test(r.presence.error)].join(" ")|false true
the next call is not held again|[r.again.ok, r.again.ms < 300, /not tried again/.test(r.again.error)].join(" ")|false true true
TABLE
# The listing may wait on the keyring's prompt; once it answers, the store says it is locked.
if [[ "$(json_get "$R" '!!r.list.pending')" == false ]]; then
  expect_eq "the listing answers" "$(json_get "$R" r.list.ok)" "true"
  expect_eq "a locked store says so" "$(json_get "$R" 'r.status.value.keyError')" \
    "the password store is locked: unlock it to open the downloads"
fi
echo "locked_keyring: ok"
