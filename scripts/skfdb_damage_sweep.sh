#!/bin/sh
# Longer damage sweep of the dumper: many more single-byte changes of the sample view's files,
# over several seeds, than CI takes; each change is dumped by tarn_dumper_1 under a time limit.
# Usage: scripts/skfdb_damage_sweep.sh <build dir> [seeds] [changes per seed]
set -e
build=${1:?usage: $0 <build dir> [seeds] [changes per seed]}
seeds=${2:-10}
runs=${3:-2000}
i=1
while [ "$i" -le "$seeds" ]; do
    SKF_SWEEP_RUNS=$runs SKF_SWEEP_SEED=$i "$build/tests/skfdb_tests" \
        --gtest_filter='DamageSweep*' --gtest_brief=1
    i=$((i + 1))
done
