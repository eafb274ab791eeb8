#!/usr/bin/env bash
# Cross-builds the native side for Windows with mingw-w64 and runs every test executable under Wine, in a
# throwaway Wine prefix and without a display.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/windows
jobs=$(nproc)

# Debian's wine64 package keeps its loader outside PATH.
wine=""
for candidate in /usr/lib/wine/wine64 "$(command -v wine64 || true)" "$(command -v wine || true)"; do
  if [ -n "$candidate" ] && [ -x "$candidate" ]; then
    wine=$candidate
    break
  fi
done
if [ -z "$wine" ] || ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  echo "test-windows: needs wine64 and g++-mingw-w64-x86-64 (scripts/setup.sh installs them)" >&2
  exit 1
fi
wineserver="$(dirname "$wine")/wineserver"
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

echo "== Windows cross build (mingw-w64)"
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Debug \
  -DORVANE_TESTS=ON -DORVANE_SANITIZE=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build "$build" -j "$jobs"

echo "== Windows tests under Wine"
WINEPREFIX=$(mktemp -d)
export WINEPREFIX
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installers would only ask for a download.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

# Set the prefix up once, so that the tests running side by side don't each start its initialisation.
"$wine" wineboot --init >/dev/null 2>&1 || true
"$wineserver" -w
# Then a server that stays, with the prefix's own programs (services and the like) started here, away from
# CTest's pipes: started by the first test program instead, they would hold its output open and keep CTest
# waiting for that test until the server ended.
"$wineserver" -p
"$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true

# Wine stands in for Windows here and has been seen to stall a test program now and then; a program that
# fails is run once more, and fails the run only if it fails again.
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 120 --repeat until-pass:2
