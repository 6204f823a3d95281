#!/usr/bin/env bash
# Try the player without the operator's real service: starts a fake operator and a fake
# provider (two mirrors) on free loopback ports with a generated catalogue and test media,
# builds the program with its endpoint map pointing at them (a build of its own in
# build-try/, chosen with -DNK_ENDPOINTS_FILE), starts it, and prints the access code to
# type. The program keeps its data, and its secrets in a keyring of its own, in build-try/home
# from one run to the next, so an installed copy of the player and the desktop's keyring are
# not touched (remove build-try/home to start afresh). It opens a window: run it in a desktop
# session (DISPLAY or WAYLAND_DISPLAY). Ctrl+C here, or Quit in the program, ends it all.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
try="${NK_TRY_DIR:-$root/build-try}"
mkdir -p "$try"
if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  echo "try-it opens the player's window: run it in a desktop session (no DISPLAY or WAYLAND_DISPLAY here)" >&2
  exit 1
fi

"$root/scripts/install-deps.sh" --test

# The operator keeps its port from run to run: the program is built with its address, and
# the account signed in last time lives there.
if [[ ! -s "$try/operator-port" ]]; then
  node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })' >"$try/operator-port"
fi
node "$root/tests/fixtures/fakes.mjs" --mirrors 2 --seed 7 --media "$try/media" --operator-port "$(cat "$try/operator-port")" \
  >"$try/fakes.json" 2>"$try/fakes.log" &
fakes=$!
trap 'kill $fakes 2>/dev/null || true' EXIT
# The first run makes the test media with ffmpeg first.
for _ in $(seq 1200); do [[ -s "$try/fakes.json" ]] && break; kill -0 "$fakes" 2>/dev/null || break; sleep 0.1; done
[[ -s "$try/fakes.json" ]] || { cat "$try/fakes.log" >&2; echo "the fakes did not start" >&2; exit 1; }
field() { node -e 'const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")); console.log(eval(process.argv[2]))' "$try/fakes.json" "$1"; }
operator=$(field r.operator)

node -e '
  const edge = process.argv[1];
  const map = { edge, api: "/api/v1", app: "/app", people: "/people", nkApi: "/player_api.php", nkEpg: "/xmltv.php",
    denyHeader: "X-Pelu-Deny", site: edge, minVersion: edge + "/min-version.json" };
  process.stdout.write(JSON.stringify(map, null, 2) + "\n");' "$operator" >"$try/endpoints.json.new"
# Written only when it changed (the kept port was taken), so that nothing is built again.
cmp -s "$try/endpoints.json.new" "$try/endpoints.json" || mv "$try/endpoints.json.new" "$try/endpoints.json"
echo "${operator##*:}" >"$try/operator-port"
NK_BUILD_DIR="$try/build" "$root/scripts/build.sh" -DNK_ENDPOINTS_FILE="$try/endpoints.json" -DNK_BUILD_TESTS=OFF

home="$try/home"
mkdir -p "$home"
cat <<MSG

  Pelu TV is starting against a fake operator at $operator
  (mirrors: $(field 'r.mirrors.join(", ")')).

  Type this access code on the sign-in page:   $(field r.code)

  Other codes show the refusals: $(field 'Object.entries(r.codes).filter(([, s]) => s !== "active").map(([c, s]) => c + " (" + s + ")").join(", ")')

MSG
XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state" \
  NK_KEYRING_KEEP_HOME="$home" bash "$root/tests/fixtures/with-keyring.sh" "$try/build/pelu-tv" "$@"
