#!/bin/sh
# Cross-builds the library for other targets and checks them under qemu:
# every stream of the golden test byte-identical to its committed hash, the
# WAV reader's, the region division's, the filterbank's, the stereo
# energies' and the block detector's tests on Linux targets, and on the bare-metal Cortex-M4 board
# the golden streams with the stack's high-water mark, the heap used and the
# library's share of the program.
#
#   tools/cross/run.sh [target[:build-type]] ...
#
# Targets: aarch64 armhf s390x riscv64 i686 (qemu-user), cortex-m4
# (qemu-system-arm, MPS2 AN386) and host (the driver itself). Build types:
# Release (default), Debug, MinSizeRel, RelWithDebInfo. No argument: every
# cross target, Release. MP3_CROSS_DIR (default build-cross) holds the
# builds, MP3_CROSS_JOBS (default 2) the build parallelism. Exit status 1
# when any check fails; a target whose compiler or qemu is missing is
# skipped with a message.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=${MP3_CROSS_DIR:-$root/build-cross}
jobs=${MP3_CROSS_JOBS:-2}
[ $# -gt 0 ] || set -- aarch64 armhf s390x riscv64 i686 cortex-m4
status=0
mkdir -p "$dir"

configure_build() {  # name toolchain-file build-type target...
    name=$1 tc=$2 bt=$3
    shift 3
    b=$dir/$name
    set -- "$@"
    tcarg=
    [ -n "$tc" ] && tcarg=-DCMAKE_TOOLCHAIN_FILE=$root/tools/cross/$tc.cmake
    cmake -S "$root" -B "$b" $tcarg -DCMAKE_BUILD_TYPE="$bt" -DMP3_LIBRARY_ONLY=ON -DMP3_CROSS_CHECKS=ON \
        >"$b.configure.log" 2>&1 || { echo "$name: configure failed (see $b.configure.log)"; return 1; }
    cmake --build "$b" -j "$jobs" --target "$@" >"$b.build.log" 2>&1 ||
        { echo "$name: build failed (see $b.build.log)"; return 1; }
    # Warnings of this project's sources (googletest's own are not counted).
    grep "^$root/\(src\|include\|tools\|tests\)/.*warning:" "$b.build.log" >"$b.warnings"
    echo "$name: built, $(wc -l <"$b.warnings") warnings"
    head -5 "$b.warnings"
}

# Every hash of the golden test, the reference of each target's run:
# golden_classes.txt and the fixed cases in test_golden.cpp.
{
    grep -v '^#' "$root/tests/api/golden_classes.txt"
    sed -n 's/.*{"\([a-z0-9_]*\)",.*0x\([0-9a-f]\{16\}\)ull},/\1 \2/p' "$root/tests/api/test_golden.cpp"
} | sort >"$dir/want.txt"

check_golden() {  # name output
    if ! grep -qx done "$2"; then echo "$1: golden driver did not finish"; tail -3 "$2"; return 1; fi
    grep ' [0-9a-f]\{16\} ' "$2" | cut -d' ' -f1,2 | sort >"$2.hashes"
    if ! diff "$2.hashes" "$dir/want.txt" >"$2.diff"; then
        echo "$1: golden streams DIFFER from tests/api:"
        head -6 "$2.diff"
        return 1
    fi
    echo "$1: all $(wc -l <"$2.hashes") golden streams byte-identical to tests/api"
}

for spec in "$@"; do
    t=${spec%%:*} bt=Release
    [ "$spec" != "$t" ] && bt=${spec#*:}
    name=$t-$bt
    case $t in
    host) cc=c++ q=env ;;
    cortex-m4) cc=arm-none-eabi-g++ q=qemu-system-arm ;;
    aarch64) cc=aarch64-linux-gnu-g++ q=qemu-aarch64 ;;
    armhf) cc=arm-linux-gnueabihf-g++ q=qemu-arm ;;
    s390x) cc=s390x-linux-gnu-g++ q=qemu-s390x ;;
    riscv64) cc=riscv64-linux-gnu-g++ q=qemu-riscv64 ;;
    i686) cc=i686-linux-gnu-g++ q=qemu-i386 ;;
    *) echo "unknown target $t"; status=1; continue ;;
    esac
    if ! command -v $cc >/dev/null || ! command -v $q >/dev/null; then
        echo "$name: SKIPPED ($cc or $q not installed)"
        continue
    fi
    b=$dir/$name
    if [ $t = host ]; then
        configure_build "$name" "" "$bt" golden || { status=1; continue; }
        "$b/tools/cross/golden" >"$b.out" 2>&1
        check_golden "$name" "$b.out" || status=1
    elif [ $t = cortex-m4 ]; then
        configure_build "$name" $t "$bt" golden || { status=1; continue; }
        timeout 600 qemu-system-arm -M mps2-an386 -nographic -monitor none -serial none \
            -semihosting-config enable=on,target=native -kernel "$b/tools/cross/golden.elf" >"$b.out" 2>&1 ||
            echo "$name: board run failed"
        check_golden "$name" "$b.out" || status=1
        grep "_bytes " "$b.out" | sed "s/^/$name: /"
        python3 "$root/tools/cross/map_sizes.py" "$b/tools/cross/golden.map" | sed "s/^/$name: /"
    else
        configure_build "$name" $t "$bt" golden cross_tests || { status=1; continue; }
        $q "$b/tools/cross/golden" >"$b.out" 2>&1
        check_golden "$name" "$b.out" || status=1
        if $q "$b/tools/cross/cross_tests" >"$b.tests.out" 2>&1; then
            echo "$name: $(grep -o '[0-9]* tests\?' "$b.tests.out" | tail -1) passed (WAV reader, region division, filterbank, stereo, block detector)"
        else
            echo "$name: unit tests FAILED"; grep FAILED "$b.tests.out" | head -5; status=1
        fi
    fi
done
exit $status
