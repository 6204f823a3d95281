# Helpers for the end-to-end tests: the real program under a private Xvfb,
# with its own HOME and XDG folders.
set -euo pipefail

: "${NK_BINARY_DIR:?}" "${NK_SOURCE_DIR:?}"
PROGRAM="$NK_BINARY_DIR/pelu-tv"
ARTIFACTS="$NK_BINARY_DIR/artifacts"
mkdir -p "$ARTIFACTS"

E2E_TMP="$(mktemp -d /tmp/nk-e2e.XXXXXX)"
trap 'rm -rf "$E2E_TMP"' EXIT
export HOME="$E2E_TMP/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_STATE_HOME="$HOME/.local/state"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$E2E_TMP/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# No accessibility bus and no session bus unless a test starts one.
export NO_AT_BRIDGE=1
unset DBUS_SESSION_BUS_ADDRESS || true
export WEBKIT_DISABLE_COMPOSITING_MODE=1
LOG_DIR="$XDG_STATE_HOME/com.pelutv.app/logs"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# run_under_x OUT ERR command...: runs a command under a private Xvfb; sets RC.
run_under_x() {
  local out="$1" err="$2"
  shift 2
  set +e
  timeout 120 xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" "$@" >"$out" 2>"$err"
  RC=$?
  set -e
}

# run_program OUT ERR [args...]: runs the program under Xvfb; sets RC.
run_program() {
  local out="$1" err="$2"
  shift 2
  run_under_x "$out" "$err" "$PROGRAM" "$@"
}

# The JSON printed after a marker ("NK_TEST_RESULT") in a program's output.
marker_json() {
  grep -m1 "^$1 " "$2" | cut -d' ' -f2-
}

# json_get FILE EXPR: evaluates a JavaScript expression over the JSON in FILE
# (bound to r) with node.
json_get() {
  node -e 'const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")); const v = eval(process.argv[2]); process.stdout.write(typeof v === "string" ? v : JSON.stringify(v));' "$1" "$2"
}

expect_eq() {
  local what="$1" got="$2" want="$3"
  [[ "$got" == "$want" ]] || fail "$what: got '$got', want '$want'"
}

# start_server SCRIPT: starts a node server that prints its {"port": N, ...}
# as its first line, stopped when the test ends; sets SERVER (its pid),
# SERVER_OUT (the file with that line) and PORT.
start_server() {
  SERVER_OUT="$E2E_TMP/server.out"
  node "$1" >"$SERVER_OUT" &
  SERVER=$!
  trap 'kill $SERVER 2>/dev/null; rm -rf "$E2E_TMP"' EXIT
  for _ in $(seq 200); do [[ -s "$SERVER_OUT" ]] && break; sleep 0.1; done
  PORT=$(json_get "$SERVER_OUT" r.port)
}
