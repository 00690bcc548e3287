#!/usr/bin/env bash
# Installs every build and test dependency from Debian packages. Safe to run again.
set -euo pipefail
packages=(
  build-essential cmake ninja-build clang
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libconcurrentqueue-dev libreaderwriterqueue-dev
  libsndfile1-dev libcurl4-openssl-dev
  g++-mingw-w64-x86-64 wine64 wine
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
