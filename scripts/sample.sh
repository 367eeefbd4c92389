#!/usr/bin/env bash
# Installs what is missing, builds the dumper and the sample view generator in build-sample/,
# creates the sample view database in build-sample/sample/view, dumps it with tarn_dumper_1 the
# way the agent runs it (the view directory as its only operand) and prints where the dump is,
# its line counts per kind and its first lines. Exits with the dumper's status.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/deps.sh
jobs=$(nproc)
build=build-sample
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug > /dev/null
cmake --build "$build" -j "$jobs" --target tarn_dumper_1 tarn_sample_view > /dev/null

# The programs find the dictionary and the schema-version file in the build's product tree.
export KELMANEHOME="$PWD/$build/product"
view="$PWD/$build/sample/view"
rm -rf "$PWD/$build/sample"
mkdir -p "$PWD/$build/sample"
"$build/bin/tarn_sample_view" "$view"

status=0
"$KELMANEHOME/etc/tarn_dumper_1" "$view" || status=$?
echo "tarn_dumper_1 exit status: $status"

dump="$view/tarn_db.dump_file"
echo "Dump: $dump"
ls -l "$view"/tarn_db.dump_file*
echo
echo "Lines per kind:"
kinds=(Ver Vob Inode Name Cr Vns-View Lr-Scope Vns-Element Vns-Root-Dir Vns-Version Vns-Slink Eof)
for kind in "${kinds[@]}"; do
    count=$(cat "$view"/tarn_db.dump_file* | grep -ac "^$kind\( \|\$\)" || true)
    printf '  %-13s %s\n' "$kind" "$count"
done
echo
echo "First lines (non-printing bytes shown as ^X or M-X):"
head -n 12 "$dump" | cat -v | cut -c 1-200
exit "$status"
