#!/usr/bin/env bash
# The desktop flows end to end, in the real program built with an update feed and key of
# this test's own (a loopback feed signed with minisign) and with a fake Discord client on
# its Unix socket:
#   1. a newer version whose installation fails shows the notice once, with the badge;
#   2. the next start, with the same offer, shows no second notice;
#   3. a minimum above the running version shows the overlay that Escape does not close and
#      the focus cannot leave; with nothing offered its button opens the download page;
#   4. with a signed offer the button installs it over the program's copy and starts it;
#   5. the idle presence of the page reaches Discord, and nothing does while muted.
source "$(dirname "$0")/lib.sh"
HERE="$NK_SOURCE_DIR/tests/e2e"
command -v minisign >/dev/null || fail "minisign is not installed (scripts/install-deps.sh --test)"

# The program with this test's feed is built in DIR, and built again only when what it carries
# changes: its key pair (kept there) and its loopback server's port (kept there too).
DIR="$NK_BINARY_DIR/e2e-updater"
mkdir -p "$DIR"
# Keys: the program's, and another one that signs a bundle the program must refuse.
[[ -s "$DIR/good.key" && -s "$DIR/good.pub" ]] || minisign -G -W -f -p "$DIR/good.pub" -s "$DIR/good.key" >/dev/null
cp "$DIR/good.pub" "$DIR/good.key" "$E2E_TMP/"
minisign -G -W -p "$E2E_TMP/other.pub" -s "$E2E_TMP/other.key" >/dev/null
# The "new version": a script that notes that it was started, and with which arguments.
BUNDLE="$E2E_TMP/bundle.sh"
printf '#!/bin/sh\necho "started $*" >>"%s/started.log"\n' "$E2E_TMP" >"$BUNDLE"
chmod +x "$BUNDLE"
sign() { # sign KEY OUT: the signature of the bundle as the feed carries it (Base64 of the file)
  minisign -S -s "$E2E_TMP/$1.key" -m "$BUNDLE" -x "$E2E_TMP/$1.sig" -t "pelu-tv 1.9.0" >/dev/null
  base64 -w0 "$E2E_TMP/$1.sig" >"$2"
}
sign good "$E2E_TMP/good.sig.b64"
sign other "$E2E_TMP/other.sig.b64"
PLATFORM="linux-$(uname -m)"

SCENE="$E2E_TMP/scene.json"
LOG="$E2E_TMP/world.jsonl"
scene() { # scene MINIMUM SIGNATURE|-
  node -e '
    const [minimum, sig, bundle, platform] = process.argv.slice(1);
    const offer = sig === "-" ? null : { version: "1.9.0", bundle, signature: sig };
    process.stdout.write(JSON.stringify({ minimum: minimum === "-" ? null : minimum, offer, platform }));' \
    "$1" "$2" "$BUNDLE" "$PLATFORM" >"$SCENE"
}
scene - -
: >"$LOG"
node "$HERE/desktop_flows-server.mjs" "$SCENE" "$LOG" "$(kept_port "$DIR/port")" >"$E2E_TMP/world.out" 2>"$E2E_TMP/world.err" &
SERVER=$!
for _ in $(seq 100); do [[ -s "$E2E_TMP/world.out" ]] && break; sleep 0.1; done
[[ -s "$E2E_TMP/world.out" ]] || { cat "$E2E_TMP/world.err"; fail "the loopback world did not start"; }
PORT=$(json_get "$E2E_TMP/world.out" r.port)
echo "$PORT" >"$DIR/port"
ORIGIN="http://127.0.0.1:$PORT"
# The operator's site is only ever handed to the opener, which the test makes write it down.
SITE="https://operator-site.invalid"

# The program with this feed, this key and this minimum-version address.
cp "$E2E_TMP/good.pub" "$DIR/updater.pub.new"
node -e '
  const fs = require("fs");
  const [src, origin, dir, site] = process.argv.slice(1);
  const app = JSON.parse(fs.readFileSync(src, "utf8"));
  app.updater = { pubkeyFile: "updater.pub", feed: origin + "/feed.json" };
  fs.writeFileSync(dir + "/app.json.new", JSON.stringify(app, null, 2) + "\n");
  const map = { edge: origin, api: "/api/v1", app: "/app", people: "/people", nkApi: "/player_api.php",
    nkEpg: "/xmltv.php", denyHeader: "X-Pelu-Deny", site: site, minVersion: origin + "/min.json" };
  fs.writeFileSync(dir + "/endpoints.json.new", JSON.stringify(map) + "\n");' \
  "$NK_SOURCE_DIR/config/app.json" "$ORIGIN" "$DIR" "$SITE"
for f in app.json endpoints.json updater.pub; do
  cmp -s "$DIR/$f.new" "$DIR/$f" && rm "$DIR/$f.new" || mv "$DIR/$f.new" "$DIR/$f"
done
cmake --build "$NK_BINARY_DIR" --target pelu-tv-e2e-updater >"$E2E_TMP/build.log" 2>&1 ||
  { tail -30 "$E2E_TMP/build.log"; fail "building the program with the test's update feed"; }
# What an installation replaces is the running file: a copy of our own, never the build's.
mkdir -p "$E2E_TMP/app"
fresh_copy() { cp "$DIR/pelu-tv-e2e-updater" "$E2E_TMP/app/pelu-tv"; PROGRAM="$E2E_TMP/app/pelu-tv"; }
fresh_copy

# run_flow NAME EVAL INIT-JS: one start of the program with a page script; the result in
# $E2E_TMP/NAME.json, the program's exit code in RC.
run_flow() {
  printf '%s\n' "$3" >"$E2E_TMP/$1-init.js"
  run_program "$E2E_TMP/$1.out" "$E2E_TMP/$1.err" --nk-test-init "$E2E_TMP/$1-init.js" --nk-test-eval "$HERE/$2"
  marker_json NK_TEST_RESULT "$E2E_TMP/$1.out" >"$E2E_TMP/$1.json"
}
need_result() {
  [[ $RC -eq 0 && -s "$E2E_TMP/$1.json" ]] ||
    { grep -v ALSA "$E2E_TMP/$1.err" | tail -20; cat "$E2E_TMP/$1.out"; fail "$1: exit code $RC, no result"; }
}
count() { grep -c "$1" "$LOG" || true; }

# 1. A newer version whose signature is not the program's key: the installation fails and
#    the notice says what is offered, once.
scene - "$(cat "$E2E_TMP/other.sig.b64")"
run_flow notice desktop_flows-notice-eval.js 'window.__nkFlow = { waitMs: 20000 };'
need_result notice
expect_table "$E2E_TMP/notice.json" <<'T'
badge|r.badge|1.9.0 available
badge link|r.badgeHref|/settings#update-section
one notice|r.notices.join("/")|Update available: 1.9.0
remembered|r.notified|1.9.0
session mark|r.checked|1
T
[[ ! -e "$E2E_TMP/started.log" ]] || fail "a bundle with a foreign signature was started"
cmp -s "$PROGRAM" "$DIR/pelu-tv-e2e-updater" || fail "a bundle with a foreign signature replaced the program"

# 2. The next start with the same offer: the check runs again, no second notice.
before=$(count '"http":"/feed.json"')
run_flow again desktop_flows-notice-eval.js 'window.__nkFlow = { waitMs: 4000 };'
need_result again
expect_table "$E2E_TMP/again.json" <<'T'
badge|r.badge|1.9.0 available
no second notice|r.notices.length|0
T
(( $(count '"http":"/feed.json"') > before )) || fail "the second start did not check"

# 2b. The badge clicked with the pointer: the settings page opens on the version row, which
#     shows the offer in each language; the section rail sits under the current link and
#     follows a click on another one.
printf "localStorage.setItem('nk_auto_update', '0');\n" >"$E2E_TMP/badge-init.js"
NK_E2E_RUN_TIMEOUT=180 run_webdriver desktop_flows-badge-driver.mjs "$E2E_TMP/badge-init.js"
marker_json NK_BADGE "$E2E_TMP/out" >"$E2E_TMP/badge.json"
[[ -s "$E2E_TMP/badge.json" ]] || { tail -30 "$E2E_TMP/out" "$E2E_TMP/err"; fail "no result from the badge driver"; }
[[ "$(json_get "$E2E_TMP/badge.json" 'r.error || ""')" == "" ]] ||
  fail "badge driver: $(json_get "$E2E_TMP/badge.json" 'r.error + " " + JSON.stringify(r.page)')"
expect_table "$E2E_TMP/badge.json" <<'T'
the warming strip wakes when the page is idle|r.warmingHydration|idle
the badge|r.badge|1.9.0 available
lands on the settings version row|r.landed.path|/settings#update-section
the row in view|r.landed.rowInView|true
its section current|r.landed.current|#settings-help
the row shows the offer|r.landed.offered|Update available: 1.9.0
the rail under the current link|[r.landed.railShown, r.landed.railOnCurrent].join(" ")|true true
the link's own plate gives way to the rail|r.landed.currentOwnBackground|rgba(0, 0, 0, 0)
a click on Account makes it current|r.afterClick.current|#settings-account
and the rail follows|r.afterClick.railOnCurrent|true
in French|r.languages.fr.offered|Mise à jour disponible : 1.9.0
in Arabic|r.languages.ar.offered|يتوفر تحديث: 1.9.0
T

# 3. A minimum above the running version and nothing offered: the overlay, and its button
#    falls back to the download page.
scene 9.0.0 -
export NK_TEST_OPENER_LOG="$E2E_TMP/opened.log"
run_flow blocked desktop_flows-overlay-eval.js 'window.__nkFlow = { waitButton: true };'
unset NK_TEST_OPENER_LOG
need_result blocked
expect_table "$E2E_TMP/blocked.json" <<'T'
overlay|r.overlay|true
on the root element|r.parentIsRoot|true
role|r.role|alertdialog
modal|r.modal|true
title|r.title|Update required
button|r.button|Update now
focused|r.focused|true
Escape leaves it|r.afterEscape|true
focus stays|r.focusStayed|true
covers the window|r.covers|true
busy while trying|r.busy.text|Updating…
busy button off|r.busy.disabled|true
button back|r.after.text|Update now
button usable|r.after.disabled|false
still there|r.still|true
T
expect_eq "download page opened" "$(cat "$E2E_TMP/opened.log" 2>/dev/null)" "$SITE/#get"

# 4. A signed offer: the button installs it over the copy and starts the new version. The
#    start-up check is told not to install, so that the overlay's button does it.
scene 9.0.0 "$(cat "$E2E_TMP/good.sig.b64")"
run_flow install desktop_flows-overlay-eval.js "localStorage.setItem('nk_auto_update', '0'); window.__nkFlow = {};"
[[ $RC -eq 0 ]] || { grep -v ALSA "$E2E_TMP/install.err" | tail -20; fail "install: exit code $RC"; }
SEEN=$(find "$HOME" -name overlay.json | head -1)
[[ -n "$SEEN" && -s "$SEEN" ]] || fail "install: the overlay was not seen"
expect_eq "install: overlay" "$(json_get "$SEEN" r.overlay)" "true"
for _ in $(seq 50); do [[ -s "$E2E_TMP/started.log" ]] && break; sleep 0.1; done
cmp -s "$PROGRAM" "$BUNDLE" || fail "the program's copy was not replaced by the bundle"
expect_eq "the new version started once" "$(wc -l <"$E2E_TMP/started.log")" "1"
grep -q -- "--nk-test-eval" "$E2E_TMP/started.log" || fail "the new version did not get the program's arguments"
fresh_copy

# 5. Presence: the idle line of the home page with the active playlist; nothing while muted.
scene - -
PLAYLIST='localStorage.setItem("nk_playlists", JSON.stringify({ entries: [{ _id: "pl-1", type: "m3u", title: "Home list", url: "http://127.0.0.1:9/list.m3u" }], selectedId: "pl-1" }));'
: >"$LOG"
run_flow presence desktop_flows-presence-eval.js "$PLAYLIST window.__nkFlow = { waitMs: 4000 };"
need_result presence
node -e '
  const lines = require("fs").readFileSync(process.argv[1], "utf8").trim().split("\n").map(JSON.parse);
  const sets = lines.filter((l) => l.discord === 1 && l.body.cmd === "SET_ACTIVITY").map((l) => l.body.args.activity);
  process.stdout.write(JSON.stringify({ handshakes: lines.filter((l) => l.discord === 0).length, sets }));' "$LOG" >"$E2E_TMP/discord.json"
expect_eq "home page" "$(json_get "$E2E_TMP/presence.json" r.path)" "/index.html"
expect_table "$E2E_TMP/discord.json" <<'T'
handshake|r.handshakes|1
one line|r.sets.length|1
details|r.sets[0].details|Browsing the hub
state|r.sets[0].state|Home list
image|r.sets[0].assets.large_image|logo
T
: >"$LOG"
run_flow muted desktop_flows-presence-eval.js "$PLAYLIST localStorage.setItem('nk_discord_muted', '[\"pl-1\"]'); window.__nkFlow = { waitMs: 4000 };"
need_result muted
expect_eq "nothing reaches Discord while muted" "$(count '"discord"')" "0"
echo "desktop flows: ok"
