#!/bin/sh
# Runs a Windows program under Wine with the given loader:
#   wine-run.sh LOADER PROGRAM [ARGS...]
# The `wine` script would start the 32-bit loader even for 64-bit programs,
# so each build names its own.
#
# The 32-bit loader runs natively where the kernel runs 32-bit programs, and
# under qemu-i386 where it answers "Exec format error". TESKORIN_WINE32
# chooses: native, emulated, or auto (the default: native if it starts).
# Exits 77, which the tests count as skipped, only where neither can start.
#
# Under qemu-i386 (Debian's 7.2):
#  - WINELOADERNOEXEC=1 keeps the loader from re-executing itself, which
#    would leave the emulator (or fail on such a kernel);
#  - -R 0x84000000 reserves a guest address space that ends 64 MiB above
#    Wine's user-space limit (0x7ffe0000). With qemu's default of almost
#    4 GiB, qemu ignores Wine's MAP_FIXED_NOREPLACE hints, Wine's attempt to
#    reserve everything above the limit lands elsewhere, and its shared user
#    data page finds 0x7ffe0000 taken (c0000018). The 64 MiB hold Wine's own
#    tables; more only lengthens qemu's page-by-page search (0x84000000:
#    6 s to start, 0xa0000000: 24 s, the default: 52 s);
#  - the prefix is a 64-bit one made by the native 64-bit loader, so that
#    wineboot and Wine's services never need 32-bit code.
# Wine's threads do not start under qemu-i386 7.2: qemu keeps one table of
# TLS descriptors for all threads, and a new thread that reloads %fs gets
# another thread's TEB (NtContinue fails, int3). So TESKORIN_PANEL_THREADS=1
# keeps the extended host's panel on the calling thread, and a program that
# needs threads (TESKORIN_WINE_STARTS_THREADS=1, the unit suite) reports
# itself skipped; scripts/test-windows.sh then runs that suite as the i686
# Linux build under qemu-i386.
loader="$1"
shift

case "$loader" in
*/wine64) exec "$loader" "$@" ;;
esac

mode="${TESKORIN_WINE32:-auto}"
native_starts() { "$loader" --version >/dev/null 2>&1; }
emulated_starts() {
    command -v qemu-i386 >/dev/null 2>&1 &&
        qemu-i386 -L / "$loader" --version >/dev/null 2>&1
}
case "$mode" in
native)
    native_starts || { echo "TESKORIN_WINE32=native, but this machine cannot run $loader" >&2; exit 1; } ;;
emulated)
    emulated_starts || { echo "TESKORIN_WINE32=emulated, but qemu-i386 cannot run $loader" >&2; exit 1; } ;;
auto)
    if native_starts; then
        mode=native
    elif emulated_starts; then
        mode=emulated
    else
        echo "skipped: this machine runs $loader neither natively nor under qemu-i386" >&2
        exit 77
    fi ;;
*)
    echo "TESKORIN_WINE32 must be native, emulated or auto, not '$mode'" >&2; exit 1 ;;
esac

if [ "$mode" = native ]; then
    exec "$loader" "$@"
fi

# Emulated: a prefix of its own, made by the 64-bit loader.
WINEPREFIX="${WINEPREFIX:-$HOME/.wine}-wow64"
export WINEPREFIX
if [ "$1" = wineboot ]; then
    exec "$(dirname "$loader")/wine64" "$@"
fi
if [ "${TESKORIN_WINE_STARTS_THREADS:-0}" = 1 ]; then
    echo "skipped: $1 starts threads, which Wine under qemu-i386 cannot" >&2
    exit 77
fi
WINELOADERNOEXEC=1
TESKORIN_PANEL_THREADS=1
export WINELOADERNOEXEC TESKORIN_PANEL_THREADS
echo "32-bit Wine under qemu-i386 (TESKORIN_WINE32=${TESKORIN_WINE32:-auto})" >&2
exec qemu-i386 -R 0x84000000 -L / "$loader" "$@"
