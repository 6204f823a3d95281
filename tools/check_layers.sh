#!/usr/bin/env bash
# Checks the folder dependencies of src/: runtime and platform at the bottom,
# the framework above them, the shared pieces above those, the modules above
# them and the shell (src/lib, main.cpp) on top. An include from a lower folder
# into a higher one is printed and fails the check.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root/src"

rank() {
  case "$1" in
    runtime|platform) echo 0 ;;
    framework) echo 1 ;;
    shared) echo 2 ;;
    lib|main.cpp) echo 4 ;;
    *) echo 3 ;;  # a backend module
  esac
}

bad=0
while IFS= read -r line; do
  file="${line%%:*}"
  target="$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"$line")"
  [[ -d "$target" ]] || continue
  from="${file%%/*}"
  rf=$(rank "$from")
  rt=$(rank "$target")
  if (( rt > rf )); then
    echo "layering: $line"
    bad=1
  fi
done < <(grep -rnE '^#include "[^"]+/' --include='*.cpp' --include='*.hpp' --include='*.h' . | sed 's|^\./||')
exit $bad
