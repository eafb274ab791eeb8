#!/usr/bin/env bash
# Builds the page and the program, and starts it. The program asks for administrator rights itself
# (pkexec) when started as a user.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/setup-ui.sh
(cd ui && npm run build)
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_TESTS=OFF
cmake --build build/release -j "$(nproc)" --target orvane
exec build/release/src/lib/orvane "$@"
