# 32-bit x86 (i686) with the host's g++ in -m32 mode and Debian's i386 multiarch
# libraries (libsqlite3-dev:i386, libgtest-dev:i386 under /usr/lib/i386-linux-gnu).
#
# The kernel of the build machines cannot execute 32-bit binaries, so every
# binary CMake or CTest runs (tests, test discovery, try_run) goes through
# qemu-i386, with the host root as the library prefix: the i386 loader and
# libraries are installed there by multiarch.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# Never pick up the 64-bit copies under /usr/lib/x86_64-linux-gnu.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)

find_program(QEL_QEMU_I386 qemu-i386 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${QEL_QEMU_I386};-L;/")
