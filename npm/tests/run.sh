#!/usr/bin/env bash
# The npm package as a user gets it: its tarball from the build installed into an empty directory
# outside the repository, its tests run there with node --test, and its types checked with tsc:
# a program that uses it as documented compiles under --strict, and each misuse is refused.
#
#   npm/tests/run.sh TARBALL ORVANE
set -euo pipefail
tests=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$tests/../.." && pwd)
tarball=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
orvane=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
npm init -y >/dev/null
npm install --offline --no-audit --no-fund "$tarball" >/dev/null
cp "$tests/orvane.test.mjs" "$tests/consumer.mts" "$tests/misuse.mts" .
ORVANE_CLI=$orvane ORVANE_SOURCE=$source_dir node --test orvane.test.mjs

tsc_options=(--strict --noEmit --module nodenext --moduleResolution nodenext --target es2022)
if ! tsc "${tsc_options[@]}" consumer.mts; then
  echo "FAILED: tsc refused a program that uses the package as documented"
  exit 1
fi
# Each line of misuse.mts but its comments and imports is one misuse.
misuses=$(grep -cv -e '^//' -e '^import' -e '^$' misuse.mts)
refused=$(tsc "${tsc_options[@]}" misuse.mts | grep -c 'error TS' || true)
if [ "$refused" -ne "$misuses" ]; then
  tsc "${tsc_options[@]}" misuse.mts || true
  echo "FAILED: tsc refused $refused of misuse.mts's $misuses misuses"
  exit 1
fi
echo "ok: the types take the documented uses and refuse $misuses misuses"
