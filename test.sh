#!/usr/bin/env bash
# Installs what the tests need and runs them, by stages: with no stage named, every stage in
# turn; with stages named, those alone, each installing only the packages it needs.
#
#   ./test.sh [STAGE ...]
#   ./test.sh --repeat N [--busy K] [STAGE ...]
#
# With --repeat, each stage runs N times over (after the packages, once), each run's output in
# build-repeat/STAGE-RUN.log, a failure noted and the next run started; the end says how many
# runs of each stage passed, and the status is 1 where any failed. --busy K keeps K busy loops
# running beside them, as on a shared machine. A test that fails in one run of twenty and not
# in the others waits on a clock somewhere: this is how the suite is held to waiting on states.
#
#   release      the source format, the release build, its unit and end-to-end tests
#   page         the page's WebAssembly module and its tests in node and Debian's Chromium; the
#                npm package, installed from its tarball
#   scalar       the release suite with the portable scalar scanning kernels
#   sanitizers   the suite under AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer
#   fuzzing      each fuzz target for FUZZ_SECONDS (20 by default), two at a time
#   package      the Debian package, built and checked by lintian
#   bench        the benchmark's scripts on small corpora (bench/run.sh measures for real)
#
# Each stage prints how long it took, and the end a table of them all.
set -euo pipefail
cd "$(dirname "$0")"
jobs=${JOBS:-2}
all=(release page scalar sanitizers fuzzing package bench)
repeat=0
busy=0
while [ $# -gt 0 ]; do
  case $1 in
    --repeat) repeat=${2:-}; shift 2 ;;
    --busy) busy=${2:-}; shift 2 ;;
    *) break ;;
  esac
done
[[ "$repeat" =~ ^[0-9]+$ && "$busy" =~ ^[0-9]+$ ]] || { echo "test.sh: --repeat and --busy take a number" >&2; exit 2; }
stages=("$@")
[ "${#stages[@]}" -ne 0 ] || stages=("${all[@]}")
for stage in "${stages[@]}"; do
  [[ " ${all[*]} " == *" $stage "* ]] || { echo "test.sh: no stage '$stage' (stages: ${all[*]})" >&2; exit 2; }
done

# What the chosen stages need from Debian, from tests/packages.txt, the one list.
echo "== packages"
tools/packages.sh "${stages[@]}"

release() {
  if command -v clang-format >/dev/null 2>&1; then
    clang-format --dry-run --Werror src/*.cpp src/*.h tests/*.cpp tests/*.h bench/*.cpp fuzz/*.cpp \
      fuzz/*.h tools/*.cpp web/*.cpp
  fi
  suite build
}

# Configures, builds and runs the unit and end-to-end tests of one build tree.
suite() {
  local tree=$1
  shift
  cmake -S . -B "$tree" "$@"
  cmake --build "$tree" -j"$jobs"
  ctest --test-dir "$tree" --output-on-failure --no-tests=error -j"$jobs"
}

page() {
  # The page's tests hold it to the command line, built as the first command builds it.
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build -j"$jobs" --target orvane
  emcmake cmake -S . -B build-wasm -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build-wasm -j"$jobs"
  # The npm packages of the lockfile (playwright-core), installed once for each lockfile.
  if ! cmp -s web/package-lock.json web/node_modules/.orvane-lock; then
    (cd web && npm ci --no-audit --no-fund && cp package-lock.json node_modules/.orvane-lock)
  fi
  (cd web && npm test)
  # The npm package, installed from its tarball outside the repository and tested there.
  npm/tests/run.sh "$(ls -t build-wasm/npm/orvane-*.tgz | head -n 1)" build/orvane
}

scalar() {
  suite build-scalar -DCMAKE_BUILD_TYPE=Release -DORVANE_SCALAR_KERNELS=ON
}

sanitizers() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=ON
}

fuzzing() {
  fuzz/run.sh "${FUZZ_SECONDS:-20}"
}

package() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build -j"$jobs"
  rm -rf build/package
  (cd build && cpack -G DEB -B package)
  local debs=(build/package/orvane_*.deb build/package/liborvane0_*.deb build/package/liborvane-dev_*.deb
    build/package/python3-orvane_*.deb)
  local deb
  for deb in "${debs[@]}"; do
    [ -f "$deb" ]
    # Debian's own checker: no error and no warning.
    lintian --fail-on error,warning "$deb"
    echo "$deb: lintian clean"
  done
  # The library as the packages hold it, built with as an embedder would.
  tests/embedding.sh --debs build/package build/orvane
}

bench() {
  RUNS=2 bench/run.sh 0.002 2>/dev/null
}

busy_loops=()
# Runs each stage repeat times, each run in a subshell of its own with its output in a log.
repeated() {
  local log=build-repeat stage run status started
  local -a summary=()
  mkdir -p "$log"
  for ((run = 0; run < busy; ++run)); do
    (while :; do :; done) &
    busy_loops+=($!)
  done
  trap '[ ${#busy_loops[@]} -eq 0 ] || kill "${busy_loops[@]}" 2>/dev/null' EXIT
  local failed=0
  for stage in "${stages[@]}"; do
    local passed=0
    for ((run = 1; run <= repeat; ++run)); do
      started=$SECONDS
      set +e
      (set -e; "$stage") >"$log/$stage-$run.log" 2>&1
      status=$?
      set -e
      if [ "$status" -eq 0 ]; then
        passed=$((passed + 1))
        echo "== $stage, run $run of $repeat: passed in $((SECONDS - started)) s"
      else
        failed=$((failed + 1))
        echo "== $stage, run $run of $repeat: FAILED in $((SECONDS - started)) s: $log/$stage-$run.log"
        grep -a -m3 -E '^not ok|FAILED|Failed|failure|Error' "$log/$stage-$run.log" | sed 's/^/   /' || true
      fi
    done
    summary+=("$(printf '%-11s %d of %d passed' "$stage" "$passed" "$repeat")")
  done
  echo "== $repeat runs of each stage, with $busy busy loops beside them"
  printf '%s\n' "${summary[@]}"
  [ "$failed" -eq 0 ]
}
if [ "$repeat" -gt 0 ]; then
  repeated
  exit
fi

times=()
for stage in "${stages[@]}"; do
  echo "== $stage"
  started=$SECONDS
  "$stage"
  times+=("$(printf '%-11s %5d s' "$stage" $((SECONDS - started)))")
  echo "== $stage: $((SECONDS - started)) s"
done
echo "== all passed"
printf '%s\n' "${times[@]}"
