#!/usr/bin/env bash
# Installs the page application's npm packages from its lock file.
set -euo pipefail
cd "$(dirname "$0")/../ui"
if [ -f package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
