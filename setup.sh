#!/usr/bin/env bash
# Installs every build and test dependency that is missing (Debian).
set -euo pipefail
pkgs=(build-essential cmake pkg-config python3 python3-mutagen googletest libgtest-dev libgmock-dev
      libbenchmark-dev libmpg123-dev mpg123 libsndfile1-dev libsoxr-dev libebur128-dev libflac-dev ffmpeg mp3val mp3check
      clang libclang-rt-14-dev binutils man-db
      valgrind  # bench/compare.sh counts instructions with callgrind
      # the GStreamer element and its tests
      libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-base
      gstreamer1.0-plugins-good
      # the Python package's tests
      python3-numpy python3-pytest python3-setuptools python3-pip python3-wheel
      # command-line and peer tests: formats and placeholders written by other tools
      sox libsox-fmt-all flac vorbis-tools lame
      # cross builds run under qemu, and the bare-metal Cortex-M4 board
      g++-aarch64-linux-gnu g++-s390x-linux-gnu gcc-arm-none-eabi libnewlib-arm-none-eabi
      libstdc++-arm-none-eabi-newlib
      qemu-user qemu-system-arm
      # the WebAssembly package and its browser test
      emscripten node-acorn chromium)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
