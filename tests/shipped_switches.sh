#!/usr/bin/env bash
# shipped_switches.sh SHIPPED TEST_BUILD: the shipped program holds none of the test switches'
# names (environment variables and flags); the test build of the same program holds them.
set -euo pipefail
pattern='NK_TEST_[A-Z_]*|--nk-test-[a-z-]*|--automation'
found=$(grep -aoE -- "$pattern" "$1" | sort -u || true)
[[ -z "$found" ]] || { echo "FAIL: the shipped program holds test switches: $(echo $found)"; exit 1; }
in_test=$(grep -aoE -- "$pattern" "$2" | sort -u | wc -l)
(( in_test >= 10 )) || { echo "FAIL: the test build holds $in_test switch names; the pattern misses them"; exit 1; }
echo "shipped_switches: ok"
