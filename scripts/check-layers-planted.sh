#!/usr/bin/env bash
# Plants an upward include in a copy of the model and expects check-layers to name it.
set -euo pipefail
src=$1
python=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/src"
cp -r "$src/src/proto" "$tmp/src/proto"
"$python" "$src/scripts/check-layers" "$tmp" || { echo "the clean copy fails"; exit 1; }
echo '#include "src/proto/check/check.hpp"' >> "$tmp/src/proto/records/strip/strip.hpp"
if out=$("$python" "$src/scripts/check-layers" "$tmp" 2>&1); then
  echo "a records header including the check layer passed"
  exit 1
fi
grep -q 'src/proto/records/strip/strip.hpp:.*records is below check' <<<"$out" || {
  echo "unexpected report: $out"
  exit 1
}
echo "planted include caught"
