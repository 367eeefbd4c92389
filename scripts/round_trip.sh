#!/usr/bin/env bash
# The round trip of a view database: installs what is missing, builds the dumper, the sample view
# generator and the loader in build-sample/, makes the sample view in build-sample/round_trip/view,
# dumps it with tarn_dumper_1, loads the dump with tarn_load_view into a fresh view directory
# build-sample/round_trip/loaded (as the agent's recovery does once the old database is moved
# aside), dumps that one and shows how the two dumps differ (their headers' stamps aside): only in
# the fields a load rebuilds, here the directories' sizes. Exits non-zero when a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/deps.sh
jobs=$(nproc)
build=build-sample
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug > /dev/null
cmake --build "$build" -j "$jobs" --target tarn_dumper_1 tarn_sample_view tarn_load_view > /dev/null

# The programs find the dictionary and the schema-version file in the build's product tree.
export KELMANEHOME="$PWD/$build/product"
top="$PWD/$build/round_trip"
view="$top/view"
loaded="$top/loaded"
rm -rf "$top"
mkdir -p "$top"
"$build/bin/tarn_sample_view" "$view"
"$KELMANEHOME/etc/tarn_dumper_1" "$view"
tail -n +2 "$view/tarn_db.dump_file" > "$top/first.dump"

# The loaded view directory holds the dump and its storage directory, no database.
mkdir -p "$loaded/.s"
cp "$view"/tarn_db.dump_file* "$loaded/"
"$build/bin/tarn_load_view" "$loaded"
"$KELMANEHOME/etc/tarn_dumper_1" "$loaded"
tail -n +2 "$loaded/tarn_db.dump_file" > "$top/second.dump"

echo "First dump:  $view/tarn_db.dump_file ($(wc -l < "$top/first.dump") lines after the header)"
echo "Second dump: $loaded/tarn_db.dump_file ($(wc -l < "$top/second.dump") lines after the header)"
echo "Lines that differ (non-printing bytes shown as ^X or M-X, first 160 columns):"
diff --text "$top/first.dump" "$top/second.dump" | cat -v | cut -c 1-160 || true
