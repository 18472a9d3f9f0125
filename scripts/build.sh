#!/usr/bin/env bash
# Configures and builds the project into a build folder. Used by test.sh and run.sh.
#   build.sh [--sanitize | --tsan]   --sanitize builds with address and undefined-behaviour sanitizers into
#                                    build-sanitize/, --tsan with the thread sanitizer into build-tsan/
# The configure and build output (progress, warnings, errors) goes to stderr; the last line on stdout is the build
# folder.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

build_dir=build
extra=()
case "${1:-}" in
  --sanitize)
    build_dir=build-sanitize
    extra+=(-DENGINE_SANITIZE=address,undefined)
    ;;
  --tsan)
    build_dir=build-tsan
    extra+=(-DENGINE_SANITIZE=thread)
    ;;
esac

if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$root"
  export CCACHE_NOHASHDIR=1
  # Lets ccache cache the sources compiled over the precompiled test header.
  export CCACHE_SLOPPINESS=pch_defines,time_macros
  extra+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

cmake -S . -B "$build_dir" -G Ninja "${extra[@]}" >&2
cmake --build "$build_dir" -- -j"${BUILD_JOBS:-$(nproc)}" >&2
echo "$build_dir"
