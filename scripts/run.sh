#!/usr/bin/env bash
# Installs missing packages, builds, builds the sample content into <build>/content and starts the game on it. Without
# a display the run is unattended: SDL's dummy video driver is used and the game quits after 300 frames unless
# "-quit_after_frames N" is given.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh
build_dir=$(bash scripts/build.sh | tail -n 1)

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-dummy}
  export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
  case " $* " in
    *" -quit_after_frames "*) ;;
    *) set -- "$@" -quit_after_frames 300 ;;
  esac
fi

content_dir="$root/$build_dir/content"
"$build_dir/bin/content_builder" "$content_dir"

exec "$build_dir/bin/kovexfendra" -content "$content_dir" -logflush "$@"
