#!/bin/sh
# Installs the build into a temporary prefix, then builds a C program against
# the installed library through pkg-config and through the CMake package, each
# linked to the shared and to the static library, and encodes with all four
# and with the installed mp3enc; builds examples/encode_wav.c
# the same two ways and checks that its stream decodes gaplessly to exactly
# the samples of the WAV it read.
# Usage: install_test.sh BUILD_DIR CC CMAKE [EXTRA_CFLAGS]
set -eu
build=$1 cc=$2 cmake=$3 extra=${4:-}
src=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name omx_mp3enc_tavo.pc)")/..
for h in mp3_enc.h mp3_stream.h mp3_enc_version.h; do test -f "$prefix/include/omx_mp3enc_tavo/$h"; done
test -x "$prefix/bin/mp3enc"
ls "$libdir"/libomx_mp3enc_tavo.so.* >/dev/null
# One static library holding the whole encoder.
nm "$libdir/libomx_mp3enc_tavo.a" | grep -q " T mp3_stream_encode$"
soname=$(objdump -p "$libdir/libomx_mp3enc_tavo.so" | awk '/SONAME/ {print $2}')
case "$soname" in libomx_mp3enc_tavo.so.[0-9]*) ;; *) echo "bad SONAME '$soname'"; exit 1 ;; esac

cat > "$tmp/enc.c" <<'C'
#include <mp3_enc.h>
#include <mp3_stream.h>
#include <stdio.h>
#include <string.h>

#if !defined(MP3_ENC_VERSION_NUMBER) || MP3_ENC_VERSION_NUMBER < MP3_ENC_VERSION_AT(1, 0, 0)
#error "version macros missing"
#endif

/* Two seconds of a 440 Hz square-ish tone, 44.1 kHz stereo, 128 kbit/s. */
int main(int argc, char **argv) {
    mp3_enc_context *ctx = NULL;
    mp3_enc_config cfg;
    static uint8_t out[MP3_ENC_OUT_BUF_BYTES];
    uint32_t len = 0;
    int16_t pcm[2304];
    FILE *f;
    int frame, k, bytes = 0;
    if (strcmp(mp3_enc_version(), MP3_ENC_VERSION_STRING) != 0) return 5;
    if (argc != 2 || !(f = fopen(argv[1], "wb"))) return 1;
    memset(&cfg, 0, sizeof cfg);
    cfg.sample_rate = 44100;
    cfg.bit_rate = 128000;
    cfg.channels = 2;
    cfg.ms_enabled = 1;
    cfg.bandwidth = 16000;
    if (MP3_ENC_MemoryAlloc(&ctx) != 0 || MP3_ENC_Init(&cfg, ctx) != 0) return 2;
    MP3_ENC_SetOutput(ctx, out, &len);
    for (frame = 0; frame < 77; ++frame) {
        for (k = 0; k < 1152; ++k) {
            int n = frame * 1152 + k;
            pcm[k] = pcm[1152 + k] = (int16_t)(((n * 440 * 2 / 44100) & 1) ? 6000 : -6000);
        }
        len = 0;
        if (MP3_ENC_EncoderProcess(pcm, 1152, ctx) != 0) return 3;
        fwrite(out, 1, len, f);
        bytes += (int)len;
    }
    len = 0;
    MP3_ENC_ExitEncoder(ctx);
    fwrite(out, 1, len, f);
    bytes += (int)len;
    MP3_ENC_MemoryFree(&ctx);
    fclose(f);
    printf("%d\n", bytes);
    return bytes > 0 ? 0 : 4;
}
C

# pkg-config, as a C consumer builds.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
flags=$(pkg-config --cflags --libs omx_mp3enc_tavo)
# shellcheck disable=SC2086
"$cc" -std=c99 -Wall -Werror $extra "$tmp/enc.c" -o "$tmp/enc_pc" $flags -Wl,-rpath,"$libdir"
"$tmp/enc_pc" "$tmp/pc.mp3" >/dev/null
mpg123 -q -t "$tmp/pc.mp3" 2>"$tmp/err" && test ! -s "$tmp/err"
# The static library through pkg-config --static: our library linked in, the
# rest of the program's libraries as usual.
sflags=$(pkg-config --static --libs omx_mp3enc_tavo)
# shellcheck disable=SC2086
"$cc" -std=c99 -Wall -Werror $extra "$tmp/enc.c" -o "$tmp/enc_static" $(pkg-config --cflags omx_mp3enc_tavo) \
    -Wl,-Bstatic $sflags -Wl,-Bdynamic
static_linked() { ! objdump -p "$1" | grep -q "NEEDED.*libomx_mp3enc_tavo"; }
static_linked "$tmp/enc_static"
"$tmp/enc_static" "$tmp/static.mp3" >/dev/null
cmp "$tmp/pc.mp3" "$tmp/static.mp3"

# The CMake package.
mkdir "$tmp/proj"
cp "$tmp/enc.c" "$tmp/proj/"
cat > "$tmp/proj/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.20)
project(consumer C)
find_package(omx_mp3enc_tavo 1 REQUIRED)
add_executable(enc enc.c)
target_link_libraries(enc PRIVATE omx_mp3enc_tavo::omx_mp3enc_tavo)
add_executable(enc_static enc.c)
target_link_libraries(enc_static PRIVATE omx_mp3enc_tavo::omx_mp3enc_tavo_static)
CM
"$cmake" -S "$tmp/proj" -B "$tmp/proj/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_C_FLAGS="$extra" -DCMAKE_EXE_LINKER_FLAGS="$extra" >/dev/null
"$cmake" --build "$tmp/proj/build" >/dev/null
"$tmp/proj/build/enc" "$tmp/cmake.mp3" >/dev/null
cmp "$tmp/pc.mp3" "$tmp/cmake.mp3"
static_linked "$tmp/proj/build/enc_static"
"$tmp/proj/build/enc_static" "$tmp/cmake_static.mp3" >/dev/null
cmp "$tmp/pc.mp3" "$tmp/cmake_static.mp3"

# The example, through pkg-config and through find_package (its own project).
# shellcheck disable=SC2086
"$cc" -std=c99 -Wall -Wextra -Werror $extra "$src/examples/encode_wav.c" -o "$tmp/encode_wav_pc" $flags \
    -Wl,-rpath,"$libdir"
"$cmake" -S "$src/examples" -B "$tmp/examples" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_C_FLAGS="-Wall -Wextra -Werror $extra" -DCMAKE_EXE_LINKER_FLAGS="$extra" >/dev/null
"$cmake" --build "$tmp/examples" >/dev/null
# 1.3 s of a stereo chirp at 22.05 kHz, an odd number of samples, and an
# extra chunk after the data that must not be encoded.
python3 - "$tmp/in.wav" <<'PY'
import math, struct, sys
rate, n = 22050, 28667
data = b"".join(struct.pack("<hh", int(9000 * math.sin(0.02 * i + 1e-6 * i * i)), int(6000 * math.sin(0.05 * i)))
                for i in range(n))
fmt = struct.pack("<HHIIHH", 1, 2, rate, rate * 4, 4, 16)
body = b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", len(data)) + data
body += b"LIST" + struct.pack("<I", 4) + b"INFO"
open(sys.argv[1], "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
PY
"$tmp/encode_wav_pc" "$tmp/in.wav" "$tmp/ex_pc.mp3" 48
"$tmp/examples/encode_wav" "$tmp/in.wav" "$tmp/ex_cmake.mp3" 48
cmp "$tmp/ex_pc.mp3" "$tmp/ex_cmake.mp3"
mpg123 -q -w "$tmp/out.wav" "$tmp/ex_pc.mp3" 2>"$tmp/err" && test ! -s "$tmp/err"
python3 - "$tmp/in.wav" "$tmp/out.wav" <<'PY'
import sys, wave
a, b = (wave.open(f, "rb") for f in sys.argv[1:3])
assert (a.getnframes(), a.getnchannels(), a.getframerate()) == (b.getnframes(), b.getnchannels(), b.getframerate()), \
    (a.getnframes(), b.getnframes(), a.getnchannels(), b.getnchannels(), a.getframerate(), b.getframerate())
PY

# The licence, the manual page (rendered without complaint) and the
# pkg-config file.
grep -q "BSD 2-Clause" "$prefix/share/doc/omx_mp3enc_tavo/LICENSE"
test -f "$prefix/share/doc/omx_mp3enc_tavo/CHANGELOG.md"
test -f "$libdir/pkgconfig/omx_mp3enc_tavo.pc"
MANWIDTH=80 man -l "$prefix/share/man/man1/mp3enc.1" >"$tmp/man.txt" 2>"$tmp/err"
test ! -s "$tmp/err"
grep -q "^OPTIONS" "$tmp/man.txt"
grep -q -- "--album-gain" "$tmp/man.txt"
# A section-3 page for every stream call the header declares, each rendered
# without a warning (from the manual's root, where the .so links resolve).
calls=$(perl -0777 -pe 's{/\*.*?\*/}{}gs' "$prefix/include/omx_mp3enc_tavo/mp3_stream.h" |
    grep -oE '\b(mp3_stream_[a-z0-9_]+|mp3_enc_version)[[:space:]]*\(' | tr -d ' (' | sort -u)
test -n "$calls"
for c in $calls; do
    test -f "$prefix/share/man/man3/$c.3" || { echo "no manual page for $c"; exit 1; }
    (cd "$prefix/share/man" && MANWIDTH=80 man --warnings -l "man3/$c.3") >"$tmp/man.txt" 2>"$tmp/err"
    test ! -s "$tmp/err" || { cat "$tmp/err"; exit 1; }
    grep -q "$c" "$tmp/man.txt"
done

# The Python package, installed with pip (offline, no compiler) into its own
# folder, on the library of the prefix: found through the system's search
# path, then as a copy beside the package. An instrumented library cannot be
# loaded into Python.
py=""
for p in python3 /usr/bin/python3; do
    if command -v "$p" >/dev/null && "$p" -c 'import setuptools, wheel, pip' 2>/dev/null; then py=$p; break; fi
done
if [ -n "$extra" ]; then
    echo "python: skipped with an instrumented library"
elif [ -z "$py" ]; then
    echo "python: no python3 with pip, setuptools and wheel, Python package not tested"
else
    cp -r "$src/python" "$tmp/pysrc"
    rm -rf "$tmp/pysrc/build" "$tmp/pysrc"/*.egg-info
    "$py" -m pip install --quiet --no-build-isolation --no-index --no-deps --target "$tmp/py" "$tmp/pysrc" \
        >"$tmp/pip.log" 2>&1 || { cat "$tmp/pip.log"; exit 1; }
    cat > "$tmp/use.py" <<'PY'
import array, sys
import omx_mp3enc_tavo as mp3
with mp3.Encoder(44100, 2, bitrate=128) as enc:
    data = enc.info_frame() + enc.encode(array.array("h", [1000, -1000] * 44100)) + enc.finish()
    frames = enc.frame_count
assert mp3.library_version() == sys.argv[1], mp3.library_version()
assert data[:2] == b"\xff\xfb" and frames > 30, (data[:2], frames)
maps = open("/proc/self/maps").read()
assert sys.argv[2] in maps, "library not loaded from " + sys.argv[2]
PY
    version=$("$prefix/bin/mp3enc" --version | grep -oE '[0-9]+\.[0-9]+\.[0-9]+' | head -1)
    real_libdir=$(cd "$libdir" && pwd -P)
    env -u OMX_MP3ENC_TAVO_LIBRARY LD_LIBRARY_PATH="$real_libdir" PYTHONPATH="$tmp/py" \
        "$py" "$tmp/use.py" "$version" "$real_libdir/libomx_mp3enc_tavo.so"
    cp "$real_libdir"/libomx_mp3enc_tavo.so.1 "$tmp/py/omx_mp3enc_tavo/"
    env -u OMX_MP3ENC_TAVO_LIBRARY -u LD_LIBRARY_PATH PYTHONPATH="$tmp/py" \
        "$py" "$tmp/use.py" "$version" "$tmp/py/omx_mp3enc_tavo/libomx_mp3enc_tavo.so.1"
fi

# The installed command line, found through its own run path.
"$prefix/bin/mp3enc" --version >/dev/null
"$prefix/bin/mp3enc" -q --demo "$tmp/demo.mp3"
mpg123 -q -t "$tmp/demo.mp3" 2>"$tmp/err" && test ! -s "$tmp/err"
echo "install test passed"
