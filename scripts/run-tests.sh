#!/usr/bin/env bash
# Runs every test of one build folder under CTest, with HOME and the XDG
# folders pointed into a scratch folder so no test touches the user's own
# files, logs or settings.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qn-tests-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache"
export HOME="$scratch/home"
export XDG_DATA_HOME="$scratch/data"
export XDG_CONFIG_HOME="$scratch/config"
export XDG_CACHE_HOME="$scratch/cache"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$(cd "$(dirname "$0")" && pwd)/ubsan.supp}
# A race ThreadSanitizer reports ends the test program with a failure.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$(cd "$(dirname "$0")" && pwd)/tsan.supp}
# Twice as many tests as cores: about half of a test's time goes into waiting
# (servers starting, timers, child processes), so one per core leaves the
# cores idle for about half the run.
ctest --test-dir "$build" --output-on-failure -j "$(($(nproc) * 2))" --timeout 300
