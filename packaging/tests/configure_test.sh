#!/usr/bin/env bash
# A fresh configuration of the source tree as a release build starts: without tests but with
# the benchmarks, and with a module-signing key pair of its own. It must succeed and say which
# key the engine will trust and where the private half that signs the modules is.
#   configure_test.sh <source folder> <cmake> <generator> <irvos_sign_module>
set -euo pipefail
source=$1 cmake=$2 generator=$3 sign_tool=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$sign_tool" keygen "$work/release_private.pem" "$work/release_public.pem"
if ! output=$("$cmake" -S "$source" -B "$work/build" -G "$generator" -DIRVOS_BUILD_TESTS=OFF -DIRVOS_BUILD_BENCH=ON \
  -DRELEASE_PUBLICKEY="$work/release_public.pem" -DIRVOS_MODULE_SIGNING_KEY="$work/release_private.pem" 2>&1); then
  echo "$output"
  echo "FAILED: the configuration without tests and with benchmarks"
  exit 1
fi
expected="-- Platform modules: the engine trusts the public key $work/release_public.pem; the modules this build makes are signed with the private key $work/release_private.pem"
if ! grep -qxF -- "$expected" <<<"$output"; then
  echo "$output"
  echo "FAILED: no line \"$expected\""
  exit 1
fi
if grep -q "not the two halves of" <<<"$output"; then
  echo "$output"
  echo "FAILED: a matching key pair was warned about"
  exit 1
fi
