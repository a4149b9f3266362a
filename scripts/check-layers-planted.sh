#!/usr/bin/env bash
# Plants a fault in a copy of the model and the engine and expects check-layers to name it.
set -euo pipefail
src=$1
python=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/src"
cp -r "$src/src/proto" "$src/src/engine" "$tmp/src/"
"$python" "$src/scripts/check-layers" "$tmp" || { echo "the clean copy fails"; exit 1; }

# plant FILE LINE EXPECTED: appends LINE to FILE, expects a report matching EXPECTED, undoes it.
plant() {
  local file=$tmp/$1 out
  cp "$file" "$file.orig"
  echo "$2" >> "$file"
  if out=$("$python" "$src/scripts/check-layers" "$tmp" 2>&1); then
    echo "planted '$2' in $1 passed"
    exit 1
  fi
  grep -q "$3" <<<"$out" || { echo "unexpected report: $out"; exit 1; }
  mv "$file.orig" "$file"
}

plant src/proto/records/strip/strip.hpp '#include "src/proto/check/check.hpp"' \
  'src/proto/records/strip/strip.hpp:.*records is below check'
plant src/proto/records/strip/strip.hpp '#include <filesystem>' \
  'src/proto/records/strip/strip.hpp:.*the model calls no file system'
plant src/engine/plan/plan.hpp '#include "src/engine/owner/owner.hpp"' \
  'src/engine/plan/plan.hpp:.*includes src/engine/owner/owner.hpp (plan is below owner)'
# The plan's audio side includes nothing of its make side, nor its records either side.
plant src/engine/plan/audio/process.hpp '#include "src/engine/plan/make/rt.hpp"' \
  'src/engine/plan/audio/process.hpp:.*includes src/engine/plan/make/rt.hpp (plan/audio is below plan/make)'
plant src/engine/plan/plan.hpp '#include "src/engine/plan/audio/process.hpp"' \
  'src/engine/plan/plan.hpp:.*includes src/engine/plan/audio/process.hpp (plan is below plan/audio)'
# The owner includes nothing of the line server that posts to it.
plant src/engine/owner/core.hpp '#include "src/engine/server/server.hpp"' \
  'src/engine/owner/core.hpp:.*includes src/engine/server/server.hpp (owner is below server)'
plant src/engine/record/slab.hpp '#include "src/engine/record/testing/dir.hpp"' \
  'src/engine/record/slab.hpp:.*(a test fixture, for tests and fixtures only)'
mkdir -p "$tmp/src/plugin_host"
echo '#include "src/plugin_host/scan.hpp"' > "$tmp/src/plugin_host/run.cpp"
plant src/plugin_host/run.cpp '#include "src/engine/scan/scan.hpp"' \
  'src/plugin_host/run.cpp:2: includes src/engine/scan/scan.hpp (the plug-in host includes nothing'
plant src/plugin_host/run.cpp '#include "src/startup/roles.hpp"' \
  'src/plugin_host/run.cpp:2: includes src/startup/roles.hpp (the plug-in host includes nothing'
"$python" "$src/scripts/check-layers" "$tmp" || { echo "the restored copy fails"; exit 1; }

# A long file is named with its length and fails nothing.
long=$tmp/src/engine/plan/long.cpp
for _ in $(seq 801); do echo "//"; done > "$long"
out=$("$python" "$src/scripts/check-layers" "$tmp" 2>&1) || { echo "a long file fails: $out"; exit 1; }
grep -q "warning: src/engine/plan/long.cpp: 801 lines (over 800)" <<<"$out" ||
  { echo "no warning for a long file: $out"; exit 1; }
for _ in $(seq 800); do echo "//"; done > "$long"
out=$("$python" "$src/scripts/check-layers" "$tmp" 2>&1)
if grep -q "long.cpp" <<<"$out"; then echo "a file of 800 lines warned: $out"; exit 1; fi
echo "planted faults caught"
