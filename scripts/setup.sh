#!/usr/bin/env bash
# Installs every Debian package that the build, the application and the tests need on a fresh Debian 12
# machine. Runs apt-get as root (through sudo when started as a user). Safe to run again: packages already
# present are left as they are.
set -euo pipefail

packages=(
  # native build
  build-essential cmake ninja-build pkg-config clang-format
  nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libnotify-dev
  libbrotli-dev libsodium-dev libcurl4-openssl-dev
  # fuzzing (libFuzzer comes with clang's runtime)
  clang-16 libclang-rt-16-dev
  # Windows cross build and its test run
  g++-mingw-w64-x86-64 wine64
  # tests: headless window, WebDriver, real network checks, signed updates
  pkexec xvfb webkit2gtk-driver iputils-ping iproute2 minisign xauth dbus-x11 procps
  # real pointer input in the window tests (XTEST)
  libxtst6
  # packaging: the Debian package's checks
  lintian
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "These Debian packages are missing and installing them needs root: ${missing[*]}" >&2
      exit 1
    fi
    as_root=(sudo)
  fi
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
