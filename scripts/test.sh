#!/usr/bin/env bash
# Builds and runs every test: the plain build (unit, engine and integration
# tests against the line simulator and the peer programs), the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz targets
# for a bounded time. Installs missing packages first (setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash setup.sh

jobs=$(nproc)

echo "== plain build"
cmake -S . -B build/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/plain -j"$jobs"
ctest --test-dir build/plain --output-on-failure -j"$jobs" -LE integration
ctest --test-dir build/plain --output-on-failure -L integration

echo "== sanitized build"
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DKRT_SANITIZE=ON >/dev/null
cmake --build build/sanitize -j"$jobs"
ctest --test-dir build/sanitize --output-on-failure -j"$jobs" -LE integration
ctest --test-dir build/sanitize --output-on-failure -L integration

echo "== fuzz targets"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Debug -DKRT_FUZZ=ON >/dev/null
mapfile -t fuzzers < <(ctest --test-dir build/fuzz -N -L fuzz | awk '/Test +#/ {print $3}')
if ((${#fuzzers[@]})); then
  cmake --build build/fuzz -j"$jobs" --target "${fuzzers[@]}"
  ctest --test-dir build/fuzz --output-on-failure -L fuzz
fi
echo "== all tests passed"
