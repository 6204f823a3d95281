# Sourced by the benchmarks that sign in to the real program: runs the calling script again
# inside a Secret Service of its own, then brings in the end-to-end helpers (tests/e2e/lib.sh)
# with the session bus that service is on, and with the GPU's compositing as a user has it.
export NK_BINARY_DIR="${NK_BINARY_DIR:-$(pwd)/build}" NK_SOURCE_DIR="${NK_SOURCE_DIR:-$(pwd)}"
if [[ -z "${NK_BENCH_KEYRING:-}" ]]; then
  NK_BENCH_KEYRING=1 exec "$NK_SOURCE_DIR/tests/fixtures/with-keyring.sh" bash "$0" "$@"
fi
bus="$DBUS_SESSION_BUS_ADDRESS"
source "$NK_SOURCE_DIR/tests/e2e/lib.sh"
export DBUS_SESSION_BUS_ADDRESS="$bus"
unset WEBKIT_DISABLE_COMPOSITING_MODE
