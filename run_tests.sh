#!/usr/bin/env bash
# Builds the project twice (release, and with address/undefined-behaviour
# sanitizers), runs every test in both, and checks the library for
# floating-point instructions. Usage: ./run_tests.sh [extra ctest args]
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMP3_BUILD_TESTS=ON -DMP3_BUILD_BENCH=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" "$@"
tools/check_no_float.sh build/libomx_mp3enc_tavo.so
# The golden hashes once more with every kernel in its portable form: the
# vector forms above and the portable ones must code the same bytes.
MP3_ENC_CPU=scalar build/tests/test_api --gtest_filter='Golden.*:Dispatch.*'
# The Python package on the built library, with the first Python that has
# pytest (Debian's carries NumPy and pytest; another python3 may come first).
py=""
for p in python3 /usr/bin/python3; do
  if command -v "$p" >/dev/null && "$p" -c 'import pytest' 2>/dev/null; then py=$p; break; fi
done
if [ -n "$py" ]; then
  OMX_MP3ENC_TAVO_LIBRARY="$PWD/build/libomx_mp3enc_tavo.so.1" "$py" -m pytest -q -p no:cacheprovider python/tests
else
  echo "python: no python3 with pytest found, Python package not tested"
fi
# The WebAssembly package, compared byte for byte with the native library
# through its example program.
cc -O2 -Wall examples/encode_wav.c -Iinclude/omx_mp3enc_tavo -Ibuild/include/omx_mp3enc_tavo -Lbuild -lomx_mp3enc_tavo -Wl,-rpath,"$PWD/build" -o build/encode_wav
js/ci.sh "$PWD/build/encode_wav"

# -O1 without debug info keeps the instrumented build fast on small machines.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O1 -DMP3_SANITIZE=ON -DMP3_BUILD_TESTS=ON -DMP3_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" "$@"
echo "all tests passed"
