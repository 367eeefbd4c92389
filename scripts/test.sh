#!/usr/bin/env bash
# Installs what is missing, then builds the tree in three configurations and runs the tests:
#   build/          gcc with AddressSanitizer and UndefinedBehaviorSanitizer: every test;
#   build-release/  gcc, optimised (-O3), no sanitizers: every test, the ones the sanitizers
#                   leave out included;
#   build-clang/    clang, warnings as errors: the whole tree is compiled, unoptimised (no tests
#                   run).
# Every build treats warnings as errors. After each test run the tests that did not run are
# listed with the reason they gave; a test skipped without a reason fails the run. Exits
# non-zero on any build or test failure. TARN_JOBS sets the parallel jobs (default: one per
# processor).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/deps.sh
jobs=${TARN_JOBS:-$(nproc)}
launcher=()
if command -v ccache > /dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# configure <build dir> <cmake options...>
configure() {
    local dir=$1
    shift
    cmake -S . -B "$dir" "${launcher[@]}" "$@"
}

# Lists the tests of the last run in <build dir> that were skipped, with their reasons; fails
# when one of them gave none.
report_skipped() {
    local log=$1/Testing/Temporary/LastTest.log
    [ -f "$log" ] || return 0
    awk '
        /: Skipped$/ { inside = 1; reason = ""; next }
        inside && /^\[  SKIPPED \] / {
            name = $0
            sub(/^\[  SKIPPED \] /, "", name)
            sub(/ \([0-9]+ ms\)$/, "", name)
            if (reason == "") {
                print "skipped without a reason: " name
                bad = 1
            } else {
                print "skipped: " name ": " reason
            }
            inside = 0
            next
        }
        inside { reason = reason (reason == "" ? "" : " ") $0 }
        END { exit bad }
    ' "$log"
}

# run_tests <build dir>
run_tests() {
    ctest --test-dir "$1" -j "$jobs" --output-on-failure
    report_skipped "$1"
}

echo "== gcc with sanitizers (build/)"
configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_SANITIZE=ON
cmake --build build -j "$jobs"
run_tests build

echo "== gcc optimised (build-release/)"
configure build-release -DCMAKE_BUILD_TYPE=Release -DTARN_SANITIZE=OFF
cmake --build build-release -j "$jobs"
run_tests build-release

# Compiled without optimisation or debugging information, which keeps it short: its warnings
# are what it is for.
echo "== clang (build-clang/)"
configure build-clang -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-O0 -DCMAKE_CXX_FLAGS_DEBUG=-O0 \
          -DTARN_SANITIZE=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build build-clang -j "$jobs"
