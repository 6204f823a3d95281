#!/usr/bin/env bash
# Runs a command on a private session bus with gnome-keyring's Secret Service,
# unlocked with a throw-away (non-empty) password, in a throw-away home: the
# real credential store, without touching the user's own.
set -euo pipefail
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
mkdir -m 0700 "$home/run"
export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/share" NK_KEYRING_TEST=1
unset DISPLAY
dbus-run-session -- sh -c 'printf pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"' sh "$@"
