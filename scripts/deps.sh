#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Idempotent: the package index is refreshed only when something is missing.
set -euo pipefail

packages=(
  cmake ninja-build ccache g++ pkg-config make
  qt6-base-dev
  libboost-json1.81-dev
  libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-lato fonts-jetbrains-mono
  xvfb xauth
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "deps: all ${#packages[@]} packages present"
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "deps: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
