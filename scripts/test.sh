#!/usr/bin/env bash
# Builds and runs every test: native tests under AddressSanitizer and UndefinedBehaviorSanitizer, a short
# run of each fuzzer, the Windows cross build under Wine, the page's unit tests and the end-to-end tests.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/setup.sh
bash scripts/setup-ui.sh

echo "== native tests (ASan + UBSan)"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=ON -DORVANE_TESTS=ON
cmake --build build/test -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 300

for extra in scripts/test-fuzz.sh scripts/test-windows.sh scripts/test-ui.sh scripts/test-e2e.sh scripts/test-package.sh; do
  if [ -f "$extra" ]; then
    bash "$extra"
  fi
done
echo "== all tests passed"
