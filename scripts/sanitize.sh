#!/usr/bin/env bash
# Builds the runtime, loopback, warm-up, vault, audio proxy and VOD suites under
# ThreadSanitizer and under AddressSanitizer with UndefinedBehaviorSanitizer,
# each in a build folder of its own (build-tsan, build-asan), and runs them.
# Any sanitizer report fails the run.
#
#   scripts/sanitize.sh            both builds
#   scripts/sanitize.sh tsan       one of them ("tsan" or "asan")
#
# NK_JOBS sets the build's parallel jobs (default 3); NK_SANITIZE_REPEAT how
# often the warm-up's cancel race runs (default 5, each run 200 rounds).
# Extra arguments after the kind go to every test program (--gtest_filter=...).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${NK_JOBS:-3}"
repeat="${NK_SANITIZE_REPEAT:-5}"
kinds=(tsan asan)
if [[ $# -gt 0 && ( "$1" == tsan || "$1" == asan ) ]]; then
  kinds=("$1")
  shift
fi

suites=(runtime_test runtime_loopback_test runtime_http_pieces_test runtime_http_reuse_test net_http_test
        shared_test warmup_test vault_test audio_proxy_test vod_proxy_test vod_audio_proxy_test)

flags_of() {
  case "$1" in
    tsan) echo "-fsanitize=thread -fno-omit-frame-pointer" ;;
    asan) echo "-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" ;;
  esac
}

failed=0
for kind in "${kinds[@]}"; do
  build="$root/build-$kind"
  flags="$(flags_of "$kind")"
  if [[ ! -f "$build/build.ninja" ]]; then
    # No interface build: these suites do not serve the pages. Debug info at
    # -O1 keeps the reports readable and the runs fast enough.
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNK_BUILD_UI=OFF \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
      -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
      -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags"
  fi
  cmake --build "$build" -j "$jobs" --target "${suites[@]}"

  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 report_signal_unsafe=0 suppressions=$root/scripts/tsan-suppressions.txt"
  export ASAN_OPTIONS="detect_leaks=0 abort_on_error=0 halt_on_error=1"
  export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1"
  for suite in "${suites[@]}"; do
    program="$(find "$build/tests" -name "$suite" -type f -perm -u+x | head -n 1)"
    echo "== $kind: $suite"
    if ! (cd "$build" && NK_SOURCE_DIR="$root" NK_BINARY_DIR="$build" "$program" --gtest_brief=1 "$@"); then
      echo "!! $kind: $suite failed"
      failed=1
    fi
  done
  # The race that lost a cancel now and then, many times over.
  echo "== $kind: the warm-up's cancel race"
  if ! (cd "$build" && "$(find "$build/tests" -name warmup_test -type f | head -n 1)" \
          --gtest_filter='*CancelMidBody*' --gtest_repeat="$repeat" --gtest_brief=1); then
    echo "!! $kind: the cancel race failed"
    failed=1
  fi
done
exit "$failed"
