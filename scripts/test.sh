#!/usr/bin/env bash
# Installs everything, builds, and runs every test: the normal build (warnings
# as errors), the AddressSanitizer/UBSan build, and bounded fuzzing runs.
# Set NORVIK_FUZZ_SECONDS to change the time each fuzz target gets (default 60).
#
# Runs as the user who cloned the project: the test servers (Dovecot, the
# SMTP sink) run as that user on free ports of 127.0.0.1. Only the install
# test's last step (the Debian package installed on a clean Debian 12 in a
# debootstrap chroot) needs root; as an ordinary user it says so and is
# skipped. As root (CI) everything runs, in a clone of any owner.
#
# The builds are build-test/, build-asan/ and build-fuzz/; build/ belongs to
# ./scripts/run.sh, so neither breaks the other.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --test
jobs=$(nproc)
fuzz_seconds=${NORVIK_FUZZ_SECONDS:-60}

echo "== formatting (clang-format, the checked-in .clang-format)"
# safe.directory: root may test a clone that another user owns.
git -c safe.directory="$PWD" ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

echo "== build (warnings are errors)"
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVIK_WERROR=ON >/dev/null
cmake --build build-test -j"$jobs"
echo "== tests"
if [ "$(id -u)" -ne 0 ]; then
  echo "(as $(id -un): install.package checks the install and the package, then is skipped:"
  echo " installing the package on a clean Debian 12 needs root (debootstrap chroot))"
fi
ctest --test-dir build-test --output-on-failure -j"$jobs"

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNORVIK_SANITIZE=ON -DNORVIK_WERROR=ON -DNORVIK_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== fuzzing, ${fuzz_seconds}s per target"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVIK_FUZZ=ON -DNORVIK_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$jobs"
for target in build-fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
  [ -f fuzz/lsan.supp ] && export LSAN_OPTIONS=suppressions=$PWD/fuzz/lsan.supp
  echo "-- $name"
  "$target" -max_total_time="$fuzz_seconds" -rss_limit_mb=4096 -print_final_stats=1 "$corpus" "${seeds[@]}" 2>&1 | tail -n 3
done
if [ "$(id -u)" -ne 0 ]; then
  echo "== all tests passed (install.package's clean Debian 12 install skipped: needs root)"
else
  echo "== all tests passed"
fi
