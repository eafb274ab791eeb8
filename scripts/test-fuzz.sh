#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs each for a while (FUZZ_SECONDS, default 30),
# seeded from the shared JSON conformance corpus when it is there. Fails on any crash, leak or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build_dir=${FUZZ_BUILD_DIR:-build/fuzz}
seconds=${FUZZ_SECONDS:-30}
jobs=${FUZZ_JOBS:-$(nproc)}

# libstdc++'s std::expected needs clang 16 or newer; take the newest one installed.
cxx=""
for version in 19 18 17 16; do
  if command -v "clang++-$version" >/dev/null; then
    cxx="clang++-$version"
    cc="clang-$version"
    break
  fi
done
if [ -z "$cxx" ]; then
  echo "test-fuzz: needs clang 16 or newer with its fuzzer runtime (Debian: clang-16 libclang-rt-16-dev)" >&2
  exit 1
fi

echo "== fuzzers ($cxx, ${seconds}s each)"
CC=$cc CXX=$cxx cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANE_FUZZ=ON -DORVANE_SANITIZE=ON -DORVANE_TESTS=ON >/dev/null
cmake --build "$build_dir" --target orvane_fuzzers -j "$jobs"

# Seeds are read in place; what the fuzzer finds goes to a corpus of its own in the build directory.
seeds=()
if [ -d "$root/../shared/testdata/json-test-suite" ]; then
  seeds+=("$root/../shared/testdata/json-test-suite")
else
  echo "test-fuzz: shared conformance corpus absent; fuzzing from an empty corpus"
fi

status=0
for fuzzer in "$build_dir"/tests/fuzz/*_fuzz; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  corpus="$build_dir/corpus/$name"
  artifacts="$build_dir/artifacts/$name/"
  mkdir -p "$corpus" "$artifacts"
  echo "-- $name"
  if ! "$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len=131072 \
      -artifact_prefix="$artifacts" -print_final_stats=1 "$corpus" "${seeds[@]}" \
      >"$build_dir/$name.log" 2>&1; then
    echo "test-fuzz: $name failed; the input that broke it is in $artifacts" >&2
    tail -n 40 "$build_dir/$name.log" >&2
    status=1
  else
    grep -E '^stat::number_of_executed_units' "$build_dir/$name.log" || true
  fi
done
exit $status
