#!/usr/bin/env bash
# scripts/dev with cmake, the package check and the qov program replaced by recorders: `run` builds the two
# programs and their server folder only, `build` builds everything.
set -euo pipefail
top=${1:?usage: dev_test.sh <source dir>}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin" "$tmp/build/bin"
touch "$tmp/build/build.ninja"  # configured already
printf '#!/bin/sh\necho "$*" >> "%s/cmake.log"\n' "$tmp" >"$tmp/bin/cmake"
printf '#!/bin/sh\nprintf "install ok installed"\n' >"$tmp/bin/dpkg-query"
printf '#!/bin/sh\nexit 0\n' >"$tmp/build/bin/qov"
chmod +x "$tmp/bin/cmake" "$tmp/bin/dpkg-query" "$tmp/build/bin/qov"

dev() {
  : >"$tmp/cmake.log"
  if ! PATH="$tmp/bin:$PATH" QOV_BUILD_DIR="$tmp/build" QOV_JOBS=2 "$top/scripts/dev" "$@" >"$tmp/out" 2>&1; then
    cat "$tmp/out"
    echo "FAIL: scripts/dev $* failed"
    exit 1
  fi
}
expect_cmake() {
  local got
  got=$(cat "$tmp/cmake.log")
  if [ "$got" != "$1" ]; then
    printf 'FAIL: scripts/dev %s ran\n  cmake %s\nwanted\n  cmake %s\n' "$2" "$got" "$1"
    exit 1
  fi
}

dev run
expect_cmake "--build $tmp/build --parallel 2 --target qov qov-server qov_server_folder" run
dev build
expect_cmake "--build $tmp/build --parallel 2" build
echo "ok"
