#!/usr/bin/env bash
# Configures and builds the project into a build folder. Used by test.sh and run.sh.
#   build.sh [--sanitize]   the second form builds with address and undefined-behaviour sanitizers into build-sanitize/
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

build_dir=build
extra=()
if [ "${1:-}" = "--sanitize" ]; then
  build_dir=build-sanitize
  extra+=(-DENGINE_SANITIZE=address,undefined)
fi

if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$root"
  export CCACHE_NOHASHDIR=1
  extra+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

cmake -S . -B "$build_dir" -G Ninja "${extra[@]}" >/dev/null
cmake --build "$build_dir" -- -j"${BUILD_JOBS:-$(nproc)}"
echo "$build_dir"
