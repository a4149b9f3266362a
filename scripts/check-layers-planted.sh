#!/usr/bin/env bash
# Plants a fault in a copy of the model, the engine and the UI and expects check-layers to name
# it.
set -euo pipefail
src=$1
python=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/src" "$tmp/shared-ui"
cp -r "$src/src/proto" "$src/src/engine" "$src/src/ui" "$src/src/uikit" "$src/src/settings" \
  "$tmp/src/"
cp -r "$src/shared-ui/src" "$tmp/shared-ui/"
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
# A screen includes nothing of the root, and another screen only through its face; a widget
# includes nothing of the app; the framework includes nothing of the app.
plant src/ui/lock/lock_screen.hpp '#include "src/ui/main_window/main_window.hpp"' \
  'src/ui/lock/lock_screen.hpp:.*includes src/ui/main_window/main_window.hpp (the screens tier is below the root tier)'
plant src/ui/lock/lock_screen.hpp '#include "src/ui/console/page.hpp"' \
  "src/ui/lock/lock_screen.hpp:.*includes src/ui/console/page.hpp (another screen's header; include src/ui/console/desk/face.hpp, its face"
plant src/ui/fader/fader.hpp '#include "src/ui/app/texts/pick.hpp"' \
  'src/ui/fader/fader.hpp:.*includes src/ui/app/texts/pick.hpp (the widgets tier is below the app tier)'
# The app's rooms include each other one way: the window holds nothing of the console; and every
# file of the app lies in a room.
plant src/ui/app/window/window.hpp '#include "src/ui/app/console/slots.hpp"' \
  'src/ui/app/window/window.hpp:.*includes src/ui/app/console/slots.hpp (app/window is below app/console)'
plant src/ui/app/texts/mix_text.hpp '#include "src/ui/app/strip/taps.hpp"' \
  'src/ui/app/texts/mix_text.hpp:.*includes src/ui/app/strip/taps.hpp (app/texts is below app/strip)'
echo '#pragma once' > "$tmp/src/ui/app/loose.hpp"
plant src/ui/app/loose.hpp '' 'src/ui/app/loose.hpp: src/ui/app/\* is no room of the app'
rm "$tmp/src/ui/app/loose.hpp"
plant src/uikit/vdom/vdom.hpp '#include "src/ui/console/page.hpp"' \
  'src/uikit/vdom/vdom.hpp:.*includes src/ui/console/page.hpp (the framework, shared-ui and src/settings include nothing of the app)'
plant src/settings/store.hpp '#include "src/ui/app/texts/pick.hpp"' \
  'src/settings/store.hpp:.*includes src/ui/app/texts/pick.hpp (the framework, shared-ui and src/settings include nothing of the app)'
# Folders of the UI include each other round no cycle, not even through faces: the Outputs
# page's column including the console's face again closes console -> section -> output_page.
plant src/ui/output_page/page/column.cpp '#include "src/ui/console/desk/face.hpp"' \
  'src/ui/output_page/page/column.cpp:.*includes src/ui/console/desk/face.hpp (a cycle of UI folders: console -> section -> output_page -> console)'
# A UI test program that links the root reaches it from one of its sources: the fader's tests
# include nothing of it.
plant src/ui/fader/CMakeLists.txt 'target_link_libraries(ui_fader_test PRIVATE cv::ui_main_window)' \
  'src/ui/fader/CMakeLists.txt: ui_fader_test links cv::ui_main_window but none of its sources includes src/ui/main_window/'
# A listed exception passes while it exists, and fails once it is gone until it is taken off.
sed 's|^UI_EXCEPTIONS = \[$|&\n    ("src/ui/lock/lock_screen.hpp", "src/ui/console/page.hpp"),|' \
  "$src/scripts/check-layers" > "$tmp/check-layers"
out=$("$python" "$tmp/check-layers" "$tmp" 2>&1) && { echo "a gone exception passed"; exit 1; }
grep -q "src/ui/lock/lock_screen.hpp: no longer includes src/ui/console/page.hpp; take it off" \
  <<<"$out" || { echo "unexpected report: $out"; exit 1; }
lock=$tmp/src/ui/lock/lock_screen.hpp
cp "$lock" "$lock.orig"
echo '#include "src/ui/console/page.hpp"' >> "$lock"
out=$("$python" "$tmp/check-layers" "$tmp" 2>&1) || { echo "a listed exception failed: $out"; exit 1; }
mv "$lock.orig" "$lock"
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
