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

# The stand-in core, at "bin/orvane_core" beside the test build of the program, where `start_vpn` looks
# for the core. It is compiled here rather than by the build, so the program's own build knows nothing
# of it; it is rebuilt only when its source is newer.
fake_core=build/e2e/src/lib/bin/orvane_core
if [ ! -x "$fake_core" ] || [ tests/fixtures/fake_core.cpp -nt "$fake_core" ]; then
  mkdir -p "$(dirname "$fake_core")"
  g++ -std=c++2b -O1 -pthread -Wall -Wextra -Wpedantic tests/fixtures/fake_core.cpp -o "$fake_core.partial"
  mv "$fake_core.partial" "$fake_core"
fi

# Each file starts the program afresh; all of them run, and any failure fails the whole.
status=0
for suite in tests/e2e/test_*.py; do
  name=$(basename "$suite" .py)
  python3 "$suite" build/e2e/src/lib/orvane "build/e2e/artifacts/$name" || status=1
done
exit $status
