#!/usr/bin/env bash
# Installs what is missing, configures a sanitizer build in build/, builds everything and
# runs every test. Exits non-zero on any build or test failure.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/deps.sh
jobs=$(nproc)
cmake -S . -B build -DTARN_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure
