#!/usr/bin/env bash
# Builds the application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/setup-ui.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_TESTS=OFF
cmake --build build/release -j "$(nproc)"
if [ -x build/release/src/lib/orvane ]; then
  exec build/release/src/lib/orvane "$@"
fi
echo "The window shell has not landed yet: the native libraries were built, there is no program to start."
