#!/usr/bin/env bash
# Checks the folder dependencies of src/: runtime and platform at the bottom,
# the framework above them, the shared pieces above those, the modules above
# them and the shell (src/lib, main.cpp) on top. An include from a lower folder
# into a higher one is printed and fails the check.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root/src"

# One awk over every include line: a shell loop forking sed per line took over
# a minute on a busy two-core machine.
grep -rnE '^#include "[^"]+/' --include='*.cpp' --include='*.hpp' --include='*.h' . | sed 's|^\./||' |
  awk -v dirs="$(find . -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | tr '\n' ' ')" '
    function rank(f) {
      if (f == "runtime" || f == "platform") return 0
      if (f == "framework") return 1
      if (f == "shared") return 2
      if (f == "lib" || f == "main.cpp") return 4
      return 3  # a backend module
    }
    BEGIN { n = split(dirs, d, " "); for (i = 1; i <= n; i++) isdir[d[i]] = 1 }
    {
      file = $0; sub(/:.*/, "", file)
      target = $0; sub(/^[^#]*#include "/, "", target); sub(/\/.*/, "", target)
      if (!(target in isdir)) next
      from = file; sub(/\/.*/, "", from)
      if (rank(target) > rank(from)) { print "layering: " $0; bad = 1 }
    }
    END { exit bad }'
