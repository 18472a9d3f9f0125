#!/usr/bin/env bash
# Installs missing packages, builds and runs every test with CTest.
#   test.sh              the normal build in build/
#   test.sh --sanitize   the same tests built with address and undefined-behaviour sanitizers in build-sanitize/
#   test.sh --tsan       the same tests built with the thread sanitizer in build-tsan/
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh
build_dir=$(bash scripts/build.sh "$@" | tail -n 1)

export SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-dummy}
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
ctest --test-dir "$build_dir" --output-on-failure -j"${BUILD_JOBS:-$(nproc)}"
