# 32-bit x86 Linux with Debian's cross compiler and Teskorin.dll's
# floating-point and stack flags; tests run under qemu-i386. Where the
# 32-bit Windows build's unit suite cannot run (Wine under qemu-i386 starts
# no threads), this build runs it instead.
set(TESKORIN_LINUX_TRIPLE i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
# The C library of the i386 architecture (libc6:i386, which wine32:i386
# brings) rather than the cross compiler's copy in /usr/i686-linux-gnu: under
# qemu-i386 7.2 a program on the latter never returns from starting a
# thread. The C++ runtime linked in, as in the DLLs.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386 -L /)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc")
set(TESKORIN_DLL_FLAGS ON)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-common.cmake)
