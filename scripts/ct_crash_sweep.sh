#!/bin/sh
# Larger crash and I/O-error sweep of the engine: every kill point and every failed call of
# every configuration, over several seeds and longer runs than CI takes.
# Usage: scripts/ct_crash_sweep.sh <build dir> [seeds]
set -e
build=${1:?usage: $0 <build dir> [seeds]}
seeds=${2:-10}
i=0
while [ "$i" -lt "$seeds" ]; do
    CT_CRASH_MAX=100000 CT_CRASH_SEED_OFFSET=$((i * 101)) CT_CRASH_TRANSACTIONS=6 \
        "$build/tests/ct_tests" --gtest_filter='*CrashRecovery*:*IoFaults*' --gtest_brief=1
    i=$((i + 1))
done
