#!/usr/bin/env bash
# Builds the Debian package of the program, orvane_<version>_amd64.deb, from a release build of the page and
# the program (build/package). Extra arguments go to CMake's configure step, such as -DORVANE_VERSION=0.12.0;
# ORVANE_PACKAGE_BUILD names another build folder. Prints the package's path last.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ORVANE_PACKAGE_BUILD:-build/package}
jobs=${ORVANE_JOBS:-$(nproc)}

bash scripts/setup.sh
if [ ! -d ui/node_modules ]; then
  bash scripts/setup-ui.sh
fi
(cd ui && npm run build >/dev/null)
# Debian's hardening flags (fortified functions, stack protector, read-only relocations bound at start).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_TESTS=OFF \
  "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)" "$@" >/dev/null
cmake --build "$build" -j "$jobs" --target orvane orvane_package_files
(cd "$build" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^ORVANE_VERSION:STRING=//p' "$build/CMakeCache.txt")
package="$build/orvane_${version//-/\~}_$(dpkg --print-architecture).deb"
if [ ! -f "$package" ]; then
  echo "cpack made no $package" >&2
  exit 1
fi
echo "$package"
