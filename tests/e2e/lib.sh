# Helpers for the end-to-end tests: the real program under a private Xvfb,
# with its own HOME and XDG folders.
set -euo pipefail

: "${NK_BINARY_DIR:?}" "${NK_SOURCE_DIR:?}"
PROGRAM="$NK_BINARY_DIR/pelu-tv"
ARTIFACTS="$NK_BINARY_DIR/artifacts"
mkdir -p "$ARTIFACTS"

E2E_TMP="$(mktemp -d /tmp/nk-e2e.XXXXXX)"
# What a test started (the loopback server, a program in the background) ends with it.
# With NK_E2E_LOGS=DIR every test leaves the program's logs in DIR/<test>-<pid>, passed or
# not: what a page logged in a run that passed is the baseline a failure is read against.
keep_logs() {
  [[ -n "${NK_E2E_LOGS:-}" && -d "$LOG_DIR" ]] || return 0
  local dir="$NK_E2E_LOGS/$(basename "$0" .sh)-$$"
  mkdir -p "$dir" && cp -r "$LOG_DIR" "$dir/" 2>/dev/null || true
}
cleanup() {
  [[ -n "${PROGRAM_PID:-}" ]] && kill "$PROGRAM_PID" 2>/dev/null
  [[ -n "${SERVER:-}" ]] && kill "$SERVER" 2>/dev/null
  keep_logs
  rm -rf "$E2E_TMP"
}
trap cleanup EXIT
export HOME="$E2E_TMP/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_STATE_HOME="$HOME/.local/state"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$E2E_TMP/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# No accessibility bus and no session bus unless a test starts one (the keyring's is kept
# for use_keyring_bus).
export NO_AT_BRIDGE=1
NK_KEYRING_BUS="${DBUS_SESSION_BUS_ADDRESS:-}"
unset DBUS_SESSION_BUS_ADDRESS || true
export WEBKIT_DISABLE_COMPOSITING_MODE=1
# GStreamer builds its plugin registry on the first media element of a fresh HOME, which on
# a loaded machine takes longer than a playback start may; the tests share one registry
# (GStreamer replaces the file atomically, so runs side by side are safe).
export GST_REGISTRY="$NK_BINARY_DIR/e2e-gst-registry.bin"
LOG_DIR="$XDG_STATE_HOME/com.pelutv.app/logs"
# Media the fixtures make with ffmpeg is made once per build folder (tests/fixtures/made-once.mjs).
export NK_TEST_MEDIA_DIR="$NK_BINARY_DIR/test-media"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# start_server [SCRIPT]: starts a loopback test server (server.mjs unless
# named) that prints its {"port": N, ...} as its first line, for the rest of
# the test; sets PORT and CHECKSUM, and writes the port for the pages into
# $E2E_TMP/init.js.
start_server() {
  node "${1:-$NK_SOURCE_DIR/tests/e2e/server.mjs}" >"$E2E_TMP/server.out" &
  SERVER=$!
  for _ in $(seq 600); do [[ -s "$E2E_TMP/server.out" ]] && break; sleep 0.1; done
  read -r PORT CHECKSUM < <(node -e 'const c=JSON.parse(require("fs").readFileSync(process.argv[1],"utf8"));console.log(c.port, c.checksum)' "$E2E_TMP/server.out")
  echo "window.__nkE2e = { port: $PORT };" >"$E2E_TMP/init.js"
}

# run_under_x OUT ERR command...: runs a command under a private Xvfb; sets RC.
run_under_x() {
  local out="$1" err="$2"
  shift 2
  set +e
  timeout "${NK_E2E_RUN_TIMEOUT:-120}" xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" "$@" >"$out" 2>"$err"
  RC=$?
  set -e
}

# run_program OUT ERR [args...]: runs the program under Xvfb; sets RC.
run_program() {
  local out="$1" err="$2"
  shift 2
  run_under_x "$out" "$err" "$PROGRAM" "$@"
}

# run_eval EVAL RESULT: runs the program with the test's init.js and the page
# script EVAL, and writes what the script returned to RESULT; fails with the
# program's last words when it does not exit cleanly with a result.
run_eval() {
  run_program "$E2E_TMP/out" "$E2E_TMP/err" --nk-test-init "$E2E_TMP/init.js" --nk-test-eval "$1"
  [[ $RC -eq 0 ]] || { grep -v ALSA "$E2E_TMP/err" | tail -20; cat "$E2E_TMP/out"; fail "exit code $RC"; }
  marker_json NK_TEST_RESULT "$E2E_TMP/out" >"$2"
  [[ -s "$2" ]] || { cat "$E2E_TMP/out"; grep -v ALSA "$E2E_TMP/err" | tail; fail "no result"; }
}

# The JSON printed after a marker ("NK_TEST_RESULT") in a program's output.
# Prints nothing when the marker is missing, so that the caller's own check
# says what was expected instead of the shell ending the test without a word.
marker_json() {
  { grep -m1 "^$1 " "$2" || true; } | cut -d' ' -f2-
}

# json_get FILE EXPR: evaluates a JavaScript expression over the JSON in FILE
# (bound to r) with node.
json_get() {
  node -e 'const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")); const v = eval(process.argv[2]); process.stdout.write(typeof v === "string" ? v : JSON.stringify(v));' "$1" "$2"
}

# ffmpeg_left MARK: how many ffmpeg processes carry NK_E2E_MARK=MARK in their
# environment (children inherit it, so a run's own are told from others').
ffmpeg_left() {
  local left=0 env pid_dir
  for env in $(grep -l "NK_E2E_MARK=$1" /proc/[0-9]*/environ 2>/dev/null || true); do
    pid_dir=${env%/environ}
    [[ "$(cat "$pid_dir/comm" 2>/dev/null)" == ffmpeg ]] && left=$((left + 1))
  done
  echo "$left"
}

expect_eq() {
  local what="$1" got="$2" want="$3"
  [[ "$got" == "$want" ]] || fail "$what: got '$got', want '$want'"
}

# start_program OUT ERR [args...]: starts the program under Xvfb in the
# background; PROGRAM_PID is the program's own process.
start_program() {
  local out="$1" err="$2"
  shift 2
  rm -f "$E2E_TMP/program.pid"
  xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
    sh -c 'echo $$ >"$0"; exec "$@"' "$E2E_TMP/program.pid" "$PROGRAM" "$@" >"$out" 2>"$err" &
  XVFB_JOB=$!
  for _ in $(seq 100); do [[ -s "$E2E_TMP/program.pid" ]] && break; sleep 0.1; done
  PROGRAM_PID=$(cat "$E2E_TMP/program.pid")
}

# stop_program: ends the program that start_program started, and its Xvfb.
stop_program() {
  kill "$PROGRAM_PID" 2>/dev/null || true
  wait "$XVFB_JOB" 2>/dev/null || true
  PROGRAM_PID=""
}

# wait_for_report FILE NAME COUNT: waits up to a minute for COUNT reports named
# NAME in FILE (the loopback server's NK_E2E_REPORTS).
wait_for_report() {
  local file="$1" name="$2" count="$3"
  for _ in $(seq 600); do
    (( $(grep -c "\"name\":\"$name\"" "$file" || true) >= count )) && return 0
    sleep 0.1
  done
  fail "no $count report(s) named $name"
}

# report_body FILE NAME N: the body of the Nth report named NAME, as JSON.
report_body() {
  grep "\"name\":\"$2\"" "$1" | sed -n "${3}p" | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>process.stdout.write(JSON.stringify(JSON.parse(s).body)))'
}

# expect_table FILE: checks each "what|expression|expected" line of standard
# input against the JSON in FILE (bound to r), in one node process (a process a row
# costs seconds on a loaded machine); fails on the first row that differs, or whose
# expression throws.
expect_table() {
  local verdict
  verdict=$(node -e '
    const fs = require("fs");
    const r = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
    for (const line of fs.readFileSync(0, "utf8").split("\n")) {
      const [what, expr = "", ...rest] = line.split("|");
      if (!what) continue;
      const want = rest.join("|");
      let got;
      try {
        const v = eval(expr);
        got = typeof v === "string" ? v : JSON.stringify(v);
      } catch (e) {
        got = `(threw ${e.message})`;
      }
      if (got !== want) {
        process.stdout.write(`${what}: got \x27${got}\x27, want \x27${want}\x27`);
        process.exit(1);
      }
    }' "$1") || fail "${verdict:-reading $1}"
}

# kept_port FILE: the loopback port kept in FILE for this build folder. The first call picks
# a free one below the range the system hands out for port 0, where the other tests' servers
# do not land.
kept_port() {
  [[ -s "$1" ]] || node -e '
    const net = require("net");
    const tryPort = () => {
      const port = 20000 + Math.floor(Math.random() * 12000);
      const s = net.createServer().once("error", tryPort).listen(port, "127.0.0.1", () => s.close(() => console.log(port)));
    };
    tryPort();' >"$1"
  cat "$1"
}

# start_fakes [fakes.mjs options...]: the fake operator and provider (tests/fixtures/fakes.mjs)
# for the rest of the test (stopped at its exit); sets FAKES (its process), F (its JSON line in
# a file), OPERATOR, CODE and CONTROL. The operator takes the port the program built for it
# knows (build_fake_operator_program) when that is free, so that the program is not built
# again; the rest are on free ports.
start_fakes() {
  mkdir -p "$NK_BINARY_DIR/fake-operator"
  node "$NK_SOURCE_DIR/tests/fixtures/fakes.mjs" --operator-port "$(kept_port "$NK_BINARY_DIR/fake-operator/port")" "$@" \
    >"$E2E_TMP/fakes.json" 2>"$E2E_TMP/fakes.err" &
  FAKES=$!
  trap 'keep_logs; kill $FAKES 2>/dev/null; wait $FAKES 2>/dev/null; [[ -n "${NK_E2E_KEEP:-}" ]] || rm -rf "$E2E_TMP"' EXIT
  for _ in $(seq 300); do [[ -s "$E2E_TMP/fakes.json" ]] && break; sleep 0.1; done
  [[ -s "$E2E_TMP/fakes.json" ]] || { cat "$E2E_TMP/fakes.err"; fail "the fakes did not start"; }
  F="$E2E_TMP/fakes.json"
  OPERATOR=$(json_get "$F" r.operator)
  CODE=$(json_get "$F" r.code)
  CONTROL=$(json_get "$F" r.control)
}

# control PATH [JSON]: a request to the fakes' control server; prints the answer.
control() {
  node -e 'const [u, b] = process.argv.slice(1);
    fetch(u, b ? { method: "POST", body: b } : undefined).then((r) => r.text()).then((t) => process.stdout.write(t));' \
    "$CONTROL/$1" "${2:-}"
}

# build_fake_operator_program: the program built with the endpoint map of the running fake
# operator (the tests that use it hold the fake_operator_build lock). While the operator keeps
# its port, the map stays the same and nothing is built again. Sets PROGRAM.
#
# ctest's lock keeps these tests apart within one ctest run only. A test run by hand beside the
# suite would build the program again for its own operator, and a suite test that starts the
# program again (a restart) would meet an operator that knows none of its state; so the test
# also holds a lock on the build folder's program until it ends. A process of its own holds it
# (until this shell is gone), so that nothing the test starts inherits the lock and outlives it.
build_fake_operator_program() {
  local dir="$NK_BINARY_DIR/fake-operator" held="$E2E_TMP/program-lock" holder
  mkdir -p "$dir"
  flock -o -w 1200 "$dir/lock" bash -c ': >"$1"; exec tail --pid="$2" -f /dev/null' sh "$held" "$$" </dev/null >/dev/null 2>&1 &
  holder=$!
  until [[ -e "$held" ]]; do
    kill -0 "$holder" 2>/dev/null || fail "another test run kept the program for the fake operator for 20 minutes"
    sleep 0.1
  done
  node -e '
    const [edge] = process.argv.slice(1);
    const map = { edge, api: "/api/v1", app: "/app", people: "/people", nkApi: "/player_api.php", nkEpg: "/xmltv.php",
      denyHeader: "X-Pelu-Deny", site: edge, minVersion: edge + "/min-version.json" };
    process.stdout.write(JSON.stringify(map) + "\n");' "$OPERATOR" >"$dir/endpoints.json.new"
  cmp -s "$dir/endpoints.json.new" "$dir/endpoints.json" || mv "$dir/endpoints.json.new" "$dir/endpoints.json"
  # When the kept port was taken, the next runs ask for the one this run built for.
  echo "${OPERATOR##*:}" >"$dir/port"
  cmake --build "$NK_BINARY_DIR" --target pelu-tv-fake-operator >"$E2E_TMP/build.log" 2>&1 || { tail -30 "$E2E_TMP/build.log"; fail "building the program for the fake operator"; }
  PROGRAM="$dir/pelu-tv-fake-operator"
}

# run_webdriver DRIVER [ARGS...]: runs the node script DRIVER (in tests/e2e) under Xvfb beside a
# WebKitWebDriver of its own, as `node DRIVER PORT PROGRAM FAKES_JSON DIR ARGS...`; output in
# $E2E_TMP/out and $E2E_TMP/err, RC set.
run_webdriver() {
  local port
  port=$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })')
  run_under_x "$E2E_TMP/out" "$E2E_TMP/err" bash -c '
    WebKitWebDriver --port="$1" >"$4/driver.log" 2>&1 &
    wd=$!
    node "$2/$5" "$1" "$3" "$4/fakes.json" "$4" "${@:6}"
    rc=$?
    kill $wd 2>/dev/null; wait $wd 2>/dev/null
    exit $rc' sh "$port" "$NK_SOURCE_DIR/tests/e2e" "$PROGRAM" "$E2E_TMP" "$@"
}

# use_keyring_bus: a test run under tests/fixtures/with-keyring.sh talks to its Secret
# Service, with compositing on (off, WebKitGTK's UI process crashes on a full navigation
# of the top page).
use_keyring_bus() {
  [[ -n "$NK_KEYRING_BUS" ]] || fail "run under tests/fixtures/with-keyring.sh"
  export DBUS_SESSION_BUS_ADDRESS="$NK_KEYRING_BUS"
  unset WEBKIT_DISABLE_COMPOSITING_MODE
}

# start_streams_and_fakes [fakes.mjs options...]: the stream fixture (tests/fixtures/streams,
# its line in $E2E_TMP/streams.json) beside the fakes (start_fakes) for the rest of the test.
start_streams_and_fakes() {
  node "$NK_SOURCE_DIR/tests/fixtures/streams/server.mjs" "$E2E_TMP/media" >"$E2E_TMP/streams.json" 2>"$E2E_TMP/streams.err" &
  SERVER=$!
  for _ in $(seq 1200); do [[ -s "$E2E_TMP/streams.json" ]] && break; sleep 0.1; done
  [[ -s "$E2E_TMP/streams.json" ]] || { cat "$E2E_TMP/streams.err"; fail "the stream fixture did not start"; }
  start_fakes "$@"
  trap 'keep_logs; kill $FAKES $SERVER 2>/dev/null; wait $FAKES $SERVER 2>/dev/null || true; [[ -n "${NK_E2E_KEEP:-}" ]] || rm -rf "$E2E_TMP"' EXIT
}

# made_once NAME RECIPE MAKE...: the folder $NK_TEST_MEDIA_DIR/NAME-HASH that `MAKE... FOLDER`
# (a command or a function of the script) filled, made once per build folder and printed;
# tests/fixtures/made-once.mjs keeps it, as it does the fixtures' own media.
made_once() {
  local name="$1" recipe="$2" dir
  shift 2
  dir=$(node --input-type=module -e '
    import { execFileSync } from "node:child_process";
    const [lib, root, name, recipe, script, ...make] = process.argv.slice(1);
    const { madeOnce } = await import(lib);
    const run = script + "\n\"$@\"";
    const done = await madeOnce(root, name, recipe, (into) =>
      execFileSync("bash", ["-c", run, "made_once", ...make, into], { stdio: ["ignore", 2, 2] }));
    console.log(done);' "$NK_SOURCE_DIR/tests/fixtures/made-once.mjs" "$NK_TEST_MEDIA_DIR" "$name" "$recipe" \
    "$(declare -f "$1" 2>/dev/null)" "$@") && [[ -d "$dir" ]] || fail "making $name"
  echo "$dir"
}

# make_film SECONDS DIR: a test picture with a tone, SECONDS long, as DIR/film.mp4.
make_film() {
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=320x180:rate=25:duration=$1" -f lavfi -i "sine=frequency=440:duration=$1" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest -movflags +faststart "$2/film.mp4"
}

# serve_long_film SECONDS: the fake provider plays a film of SECONDS for every film and
# episode, long enough to leave part-way and come back to.
serve_long_film() {
  export NK_FAKE_FILM_SECONDS="$1"
  NK_FAKE_FILM="$(made_once "film-$1s" "$(declare -f make_film) $1" make_film "$1")/film.mp4"
  export NK_FAKE_FILM
}

# signed_in_world [fakes.mjs options...]: what the screens behind the sign-in need: the
# keyring's bus, the stream fixture and the fakes (start_streams_and_fakes), and the program
# built for the fake operator (PROGRAM).
signed_in_world() {
  use_keyring_bus
  start_streams_and_fakes "$@"
  build_fake_operator_program
}

# run_driver DRIVER MARKER [RETRY LOG_TAGS]: runs a webdriver script (run_webdriver) and sets R
# to the file with the JSON it printed after MARKER (a copy, with the program's log, goes to
# the artifacts). A driver error fails the test, but one that contains RETRY (a film start that
# WebKitGTK leaves stuck under load) runs once more, from a fresh profile; LOG_TAGS picks
# the program's log lines shown with an error.
run_driver() {
  local driver="$1" marker="$2" retry="${3:-}" tags="${4:-nk:}" name="${1%-driver.mjs}" error attempt
  R="$E2E_TMP/r.json"
  for attempt in 1 2; do
    NK_E2E_RUN_TIMEOUT="${NK_E2E_RUN_TIMEOUT:-400}" run_webdriver "$driver"
    marker_json "$marker" "$E2E_TMP/out" >"$R"
    [[ -s "$R" ]] || { cat "$E2E_TMP/out" "$E2E_TMP/err" | tail -30; fail "no result from the driver"; }
    cp "$R" "$ARTIFACTS/$name-result.json"
    grep -h "nk:" "$LOG_DIR"/*.log >"$ARTIFACTS/$name-log.txt" 2>/dev/null || true
    error="$(json_get "$R" 'r.error || ""')"
    [[ -z "$error" ]] && return 0
    json_get "$R" 'JSON.stringify(r.last)'; echo
    grep -hE "$tags" "$LOG_DIR"/*.log 2>/dev/null | tail -40 || true
    [[ $attempt -eq 1 && -n "$retry" && "$error" == *"$retry"* ]] || fail "driver: $error"
    echo "$name: a film start stayed stuck ($error); running once more, from a fresh profile"
    rm -rf "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
  done
}
