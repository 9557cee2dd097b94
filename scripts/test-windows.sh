#!/bin/sh
# The Windows stage of the test command: Teskorin.dll and
# TeskorinExtended.dll for 64- and 32-bit Windows, built with MinGW-w64 and
# run under Wine against the Linux build's results:
#   scripts/test-windows.sh VECTORS.bin EXTENDED_VECTORS.bin
# (from teskorin_vectors and teskorin_extended_vectors of the Linux build).
#
# The 32-bit tests run natively under Wine where the kernel runs 32-bit
# programs, and under qemu-i386 where it refuses them; TESKORIN_WINE32 =
# native, emulated or auto (the default) chooses, see cmake/wine-run.sh.
# Under emulation Wine runs the DLL hosts of both DLLs, the C header test
# and the x87 check (one thread: Wine under qemu-i386 starts no threads),
# and the unit suite runs as the i686 Linux build, compiled with the DLLs'
# flags, under qemu-i386. The last lines say which way the 32-bit tests ran.
#
# Build trees: ${TESKORIN_BUILD_PREFIX:-build}-win-x86_64, -win-i686 and,
# under emulation, -linux-i686; TESKORIN_JOBS (default: every processor)
# parallel jobs.
set -eu
cd "$(dirname "$0")/.."
if [ $# -ne 2 ]; then
    echo "usage: scripts/test-windows.sh VECTORS.bin EXTENDED_VECTORS.bin" >&2
    exit 2
fi
vectors=$(realpath "$1")
extended=$(realpath "$2")
prefix="${TESKORIN_BUILD_PREFIX:-build}"
jobs="${TESKORIN_JOBS:-$(nproc)}"
loader32=/usr/lib/wine/wine

configure_and_build() {  # DIR TOOLCHAIN [CMAKE OPTIONS...]
    dir="$1"
    toolchain="$2"
    shift 2
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DTESKORIN_VECTORS="$vectors" "$@" >/dev/null
    cmake --build "$dir" -j"$jobs"
}

# Which way the 32-bit programs run, decided once, as wine-run.sh would.
mode="${TESKORIN_WINE32:-auto}"
why=""
if [ "$mode" = auto ]; then
    if "$loader32" --version >/dev/null 2>&1; then
        mode=native
    elif command -v qemu-i386 >/dev/null 2>&1 && qemu-i386 -L / "$loader32" --version >/dev/null 2>&1; then
        mode=emulated
    else
        mode=skipped
        why="this kernel runs no 32-bit programs and qemu-i386 cannot start $loader32"
    fi
fi
TESKORIN_WINE32="$mode"
export TESKORIN_WINE32

echo "== Windows 64-bit, under Wine"
configure_and_build "$prefix-win-x86_64" cmake/toolchains/x86_64-w64-mingw32.cmake \
    -DTESKORIN_EXTENDED_VECTORS="$extended"
ctest --test-dir "$prefix-win-x86_64" --output-on-failure -j"$jobs"

echo "== Windows 32-bit, under Wine ($mode)"
start=$(date +%s)
configure_and_build "$prefix-win-i686" cmake/toolchains/i686-w64-mingw32.cmake \
    -DTESKORIN_EXTENDED_VECTORS="$extended"
if [ "$mode" = skipped ]; then
    # Builds and export tables only; every Wine test reports itself skipped.
    TESKORIN_WINE32=auto ctest --test-dir "$prefix-win-i686" --output-on-failure -j"$jobs"
else
    ctest --test-dir "$prefix-win-i686" --output-on-failure -j"$jobs"
fi
ran32="DllHost, ExtendedDllHost, CHeader, X87PrecisionIsCaught and UnitTests under Wine"
if [ "$mode" = native ] && command -v qemu-i386 >/dev/null 2>&1; then
    # The way a machine that runs no 32-bit programs takes, kept working here
    # too: both DLL hosts again, Wine under qemu-i386 (half a minute).
    echo "== Windows 32-bit: the DLL hosts again, Wine under qemu-i386"
    TESKORIN_WINE32=emulated ctest --test-dir "$prefix-win-i686" --output-on-failure \
        -R '^(DllHost|ExtendedDllHost)$'
    ran32="$ran32; DllHost and ExtendedDllHost also under qemu-i386"
fi
if [ "$mode" = emulated ]; then
    echo "== The unit suite as 32-bit Linux with the DLLs' flags, under qemu-i386"
    configure_and_build "$prefix-linux-i686" cmake/toolchains/i686-linux-gnu.cmake
    ctest --test-dir "$prefix-linux-i686" --output-on-failure -j"$jobs"
    ran32="DllHost, ExtendedDllHost (panel on one thread), CHeader and X87PrecisionIsCaught under Wine; the unit suite (UnitTests, SameResultsAsX86, CHeader) as the i686 Linux build"
fi
seconds=$(( $(date +%s) - start ))

# Also kept in the 32-bit build tree, for the test command's last lines.
{
echo "== Windows: how the 32-bit tests ran"
case "$mode" in
native)
    echo "32-bit Windows: native Wine ($loader32): $ran32; ${seconds} s with the build." ;;
emulated)
    echo "32-bit Windows: Wine under qemu-i386 ($(qemu-i386 --version | head -n 1)): $ran32, under qemu-i386; ${seconds} s with the builds." ;;
skipped)
    echo "32-bit Windows: SKIPPED, nothing of the 32-bit build ran: $why."
    echo "Only its build and its export tables were checked. Install qemu-user (scripts/need.sh) to run it." ;;
esac
} | tee "$prefix-win-i686/how-32-bit-tests-ran.txt"
