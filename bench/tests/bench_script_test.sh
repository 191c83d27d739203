#!/usr/bin/env bash
# scripts/bench in a tree of its own, with the dependency step and CMake stubbed out: of a
# benchmark folder that also holds folders and plain files, it runs every program and only
# those, each with the flags after "--".
#   bench_script_test.sh <path of scripts/bench>
set -euo pipefail
script=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

mkdir -p "$root/scripts" "$root/stubs" "$root/build/release/bench/CMakeFiles" "$root/build/release/bench/client"
cp "$script" "$root/scripts/bench"
printf '#!/bin/sh\nexit 0\n' > "$root/scripts/install-deps"
printf '#!/bin/sh\nexit 0\n' > "$root/stubs/cmake"
for name in first_bench second_bench; do
  printf '#!/bin/sh\necho "%s ran $*"\n' "$name" > "$root/build/release/bench/$name"
done
echo "not a program" > "$root/build/release/bench/CTestTestfile.cmake"
chmod +x "$root/scripts/bench" "$root/scripts/install-deps" "$root/stubs/cmake" "$root/build/release/bench/"*_bench

output=$(PATH="$root/stubs:$PATH" "$root/scripts/bench" -- --flag)
expected=$'== first_bench\nfirst_bench ran --flag\n== second_bench\nsecond_bench ran --flag'
if [ "$output" != "$expected" ]; then
  printf 'expected:\n%s\ngot:\n%s\n' "$expected" "$output" >&2
  exit 1
fi
