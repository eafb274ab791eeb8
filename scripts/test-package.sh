#!/usr/bin/env bash
# The Debian package and the update's install step, on this machine: builds two packages of an automation
# build (0.11.0 and 0.12.0, a key made for the test, an update server on loopback), makes wrong ones from
# the newer (another name, an older version, a broken archive, a dependency nobody has, a failing postinst, a
# postinst that waits), signs them, and runs
# tests/e2e/package_update.py, which installs, updates and purges the package. Needs root and a machine
# without the package installed.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${ORVANE_JOBS:-$(nproc)}

echo "== package and update (dpkg, WebDriver under Xvfb)"
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing a package needs root"
  exit 0
fi
if dpkg-query -W orvane >/dev/null 2>&1; then
  echo "skipped: the package orvane is installed on this machine; the test would replace it"
  exit 0
fi

work=$(mktemp -d /tmp/orvane-package-test.XXXXXX)
# Whatever happens, the machine is left without the package.
trap 'rm -rf "$work"; if dpkg-query -W orvane >/dev/null 2>&1; then dpkg --purge orvane >/dev/null; fi' EXIT
minisign -G -W -p "$work/test.pub" -s "$work/test.key" >/dev/null
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
echo "$port" >"$work/port"
settings=(-DORVANE_AUTOMATION=ON "-DORVANE_UPDATE_ENDPOINTS=http://127.0.0.1:$port/latest.json"
  "-DORVANE_UPDATE_PUBKEY=$(base64 -w0 "$work/test.pub")")

# One build folder: the versions differ in one compiled file only.
export ORVANE_PACKAGE_BUILD=build/package-test ORVANE_JOBS="$jobs"
cp "$(bash scripts/package.sh "${settings[@]}" -DORVANE_VERSION=0.11.0 | tail -n 1)" "$work/old.deb"
cp "$(bash scripts/package.sh "${settings[@]}" -DORVANE_VERSION=0.12.0 | tail -n 1)" "$work/new.deb"

# Debian's package checks: errors fail the test.
lintian --fail-on error "$work/new.deb" 2>/dev/null

# The wrong packages, from the newer one's files.
dpkg-deb -R "$work/new.deb" "$work/tree"
sed 's/^Package: orvane$/Package: orvane-other/' -i "$work/tree/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/tree" "$work/other-name.deb" >/dev/null
sed -e 's/^Package: .*/Package: orvane/' -e 's/^Version: .*/Version: 0.10.0/' -i "$work/tree/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/tree" "$work/older.deb" >/dev/null
# Right name, architecture and version, but its files are cut short: dpkg fails while unpacking them.
(cd "$work" && mkdir broken && cd broken && ar x ../new.deb && data=$(ls data.tar.*) &&
  head -c 200000 "$data" >"$data.cut" && mv "$data.cut" "$data" &&
  ar rc ../broken.deb debian-binary control.tar.* "$data")
# The release, changed one way each: a dependency that no system has, a postinst that fails once the files
# are in place, and a postinst that waits for the test (so that the program can be ended while dpkg runs)
# and then writes to its output.
variant() {
  rm -rf "$work/variant"
  dpkg-deb -R "$work/new.deb" "$work/variant"
  "$@"
  dpkg-deb --root-owner-group -b "$work/variant" "$work/$name.deb" >/dev/null
}
add_dependency() { sed 's/^Depends: .*/&, orvane-test-missing-dependency (>= 1.0)/' -i "$work/variant/DEBIAN/control"; }
postinst() { printf '#!/bin/sh\n%s\n' "$1" >"$work/variant/DEBIAN/postinst" && chmod 755 "$work/variant/DEBIAN/postinst"; }
name=missing-dependency variant add_dependency
name=postinst-fails variant postinst 'echo "the postinst fails" >&2; exit 1'
# /run/orvane-package-test/continue lets it finish; two minutes at most.
name=slow-postinst variant postinst 'mkdir -p /run/orvane-package-test && touch /run/orvane-package-test/started
i=0; while [ ! -e /run/orvane-package-test/continue ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i + 1)); done
echo "configured once the program had ended"'
for deb in old new other-name older broken missing-dependency postinst-fails slow-postinst; do
  minisign -S -s "$work/test.key" -m "$work/$deb.deb" -x "$work/$deb.deb.minisig" >/dev/null
done

python3 tests/e2e/package_update.py "$work" build/package-test/artifacts
