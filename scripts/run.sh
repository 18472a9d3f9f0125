#!/usr/bin/env bash
# Installs missing packages, builds, and starts the game.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh
build_dir=$(bash scripts/build.sh | tail -n 1)

exec "$build_dir/bin/kovexfendra" -logflush "$@"
