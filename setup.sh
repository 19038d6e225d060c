#!/usr/bin/env bash
# Installs every build and test dependency that is missing (Debian).
set -euo pipefail
pkgs=(build-essential cmake pkg-config python3 python3-mutagen googletest libgtest-dev libgmock-dev
      libbenchmark-dev libmpg123-dev mpg123 libsndfile1-dev libsoxr-dev libebur128-dev ffmpeg mp3val mp3check
      clang libclang-rt-14-dev binutils man-db
      valgrind)  # bench/compare.sh counts instructions with callgrind
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
