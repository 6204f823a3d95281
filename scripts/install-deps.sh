#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need,
# when something is missing. Safe to run again: it does nothing when all is there.
set -euo pipefail

# Build
BUILD_PKGS=(
  build-essential cmake ninja-build pkg-config git
  libwebkit2gtk-4.1-dev libgtk-3-dev libayatana-appindicator3-dev
  libboost1.81-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libbrotli-dev
  libsecret-1-dev libnotify-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libicu-dev
  mold
)
# Run time: media in the webview, the ffmpeg sidecar, external players
RUN_PKGS=(
  ffmpeg mpv vlc
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-gl
  dbus at-spi2-core
)
# Tests: a headless display, screenshots, the Secret Service (and secret-tool
# to look into it), the WebDriver, Matroska files for the range proxy, clang's
# libFuzzer for the fuzz targets, curl for the loopback servers and as the
# warm-up benchmark's reference, Python's cryptography module as the vault
# container's second reader, and nginx as the playback benchmark's reference
# (only its binary is used; the package's own service is not needed); openssl
# encrypts the segments of the HLS titles the vault tests make; JavaScriptCore's
# shell (the webview's own engine) runs the interface benchmarks; xdotool presses the
# keys WebDriver has no name for (a remote's Back)
TEST_PKGS=(
  xvfb xauth imagemagick webkit2gtk-driver gnome-keyring libsecret-tools sox minisign procps strace
  mkvtoolnix curl clang libclang-rt-14-dev python3 python3-cryptography nginx
  openssl libjavascriptcoregtk-4.0-bin xdotool
)

want=("${BUILD_PKGS[@]}" "${RUN_PKGS[@]}")
if [[ "${1:-}" == "--test" ]]; then want+=("${TEST_PKGS[@]}"); fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Node.js for the interface build (Astro 5 runs on Node 18.17+ and 20).
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends nodejs npm
fi
