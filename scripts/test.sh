#!/usr/bin/env bash
# Builds and runs every test: the plain build (unit, engine and integration
# tests against the line simulator and the peer programs), the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz targets
# for a bounded time. Installs missing packages first (setup.sh).
#
# The reliability tests (1 MiB over noisy, pausing, dropping and loaded
# lines; label "reliability") run once, against the plain build, in the
# background while the sanitized build is made and tested. Integration tests
# mostly wait on rate-limited lines, so many run at once (ctest -j); the few
# that measure the processor or the clock run alone (RUN_SERIAL).
set -euo pipefail
cd "$(dirname "$0")/.."
bash setup.sh

jobs=$(nproc)
integration_jobs=${KRT_INTEGRATION_JOBS:-8}
reliability_jobs=${KRT_RELIABILITY_JOBS:-16}

# Where the time goes: each step's seconds, printed at the end.
timings=()
step_started=$SECONDS
step_name=""
step() {
  if [[ -n $step_name ]]; then timings+=("$(printf '%5d s  %s' $((SECONDS - step_started)) "$step_name")"); fi
  step_name=$1
  step_started=$SECONDS
  if [[ -n $step_name ]]; then echo "== $step_name"; fi
}
print_timings() {
  step ""
  echo "== time per step (the reliability tests ran in the background from the sanitized build on)"
  printf '%s\n' "${timings[@]}"
  echo "$(printf '%5d s  in all' "$SECONDS")"
}

step "plain build"
cmake -S . -B build/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKRT_WERROR=ON >/dev/null
cmake --build build/plain -j"$jobs"
step "plain unit, engine, host and package tests"
ctest --test-dir build/plain --output-on-failure -j"$jobs" -LE integration
step "plain integration tests"
ctest --test-dir build/plain --output-on-failure -j"$integration_jobs" -L integration -LE reliability

echo "== reliability tests (plain build, in the background)"
reliability_log=$(mktemp)
# A session of its own, so that a failure below ends it with all its tests.
setsid ctest --test-dir build/plain --output-on-failure -j"$reliability_jobs" -L reliability \
  >"$reliability_log" 2>&1 &
reliability_pid=$!
trap 'kill -- -"$reliability_pid" 2>/dev/null || true' EXIT

step "sanitized build"
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DKRT_SANITIZE=ON -DKRT_WERROR=ON >/dev/null
cmake --build build/sanitize -j"$jobs"
step "sanitized unit, engine and host tests"
ctest --test-dir build/sanitize --output-on-failure -j"$jobs" -LE integration
step "sanitized integration tests"
# The simulator's own timing checks, and the tests' checks that a pause
# costs no retry, ran in the plain build, before the reliability tests
# loaded the machine; beside them they would measure the load.
KRT_TIMING_CHECKS=0 ctest --test-dir build/sanitize --output-on-failure -j"$integration_jobs" -L integration -LE reliability \
  -E 'test_linesim\.Timing\.'

step "fuzz targets"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Debug -DKRT_FUZZ=ON -DKRT_WERROR=ON >/dev/null
mapfile -t fuzzers < <(ctest --test-dir build/fuzz -N -L fuzz | awk '/Test +#/ {print $3}')
if ((${#fuzzers[@]})); then
  cmake --build build/fuzz -j"$jobs" --target "${fuzzers[@]}"
  ctest --test-dir build/fuzz --output-on-failure -L fuzz
fi

step "reliability tests (waiting for the rest of them)"
status=0
wait "$reliability_pid" || status=$?
trap - EXIT
cat "$reliability_log"
rm -f "$reliability_log"
print_timings
if ((status != 0)); then
  echo "== reliability tests failed"
  exit "$status"
fi
echo "== all tests passed"
