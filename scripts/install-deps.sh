#!/usr/bin/env bash
# The one list of Debian packages the project needs. Installs, through apt-get, only what dpkg-query reports missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkgconf ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  liblz4-dev zlib1g-dev libdeflate-dev
  libsdl2-dev xvfb xauth
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing the Debian packages ${missing[*]} through apt-get"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
# Another installer may hold the package manager's lock: wait up to ten minutes for it instead of failing at once.
lock_wait=(-o DPkg::Lock::Timeout=600)
"${sudo_cmd[@]}" apt-get "${lock_wait[@]}" update
"${sudo_cmd[@]}" apt-get "${lock_wait[@]}" install -y --no-install-recommends "${missing[@]}"
