#!/usr/bin/env bash
# End-to-end tests: builds the page and an automation build of the program (build/e2e), then drives the real
# window through WebDriver under a private X server. Needs no display and no session bus of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${ORVANE_JOBS:-$(nproc)}

echo "== end-to-end tests (WebDriver under Xvfb)"
if [ ! -d ui/node_modules ]; then
  bash scripts/setup-ui.sh
fi
(cd ui && npm run build >/dev/null)
cmake -S . -B build/e2e -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_TESTS=OFF -DORVANE_AUTOMATION=ON
cmake --build build/e2e -j "$jobs" --target orvane

# Each file starts the program afresh; all of them run, and any failure fails the whole.
status=0
for suite in tests/e2e/test_*.py; do
  name=$(basename "$suite" .py)
  python3 "$suite" build/e2e/src/lib/orvane "build/e2e/artifacts/$name" || status=1
done
exit $status
