#!/usr/bin/env bash
# Checks the page application: formatting, types, unit tests, then the static build into ui/build.
set -euo pipefail
cd "$(dirname "$0")/../ui"

if [ ! -d node_modules ]; then
  bash ../scripts/setup-ui.sh
fi

echo "== page: format check"
npm run --silent format:check
echo "== page: type check"
npm run --silent check
echo "== page: unit tests"
npm test
echo "== page: build"
npm run --silent build
