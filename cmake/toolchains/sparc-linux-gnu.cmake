# 32-bit SPARC (SPARC32PLUS, V8+) with Debian's 64-bit SPARC cross compiler in
# its -m32 mode (g++-12-sparc64-linux-gnu, g++-12-multilib-sparc64-linux-gnu,
# libc6-dev-sparc-sparc64-cross).
#
# The 32-bit C and C++ runtime come with the cross toolchain
# (/usr/sparc64-linux-gnu/lib32). SQLite (built from Debian's sqlite3 source)
# and GoogleTest (built from /usr/src/googletest with this very file) come from
# a project-local sysroot that scripts/setup.sh fills.
#
# Binaries run under qemu-sparc32plus, which, like the hardware, ends a program
# with SIGBUS on a misaligned load or store: the point of this target. Its
# library prefix is the sysroot's qemu/ folder, whose lib points at the
# toolchain's lib32 (where the 32-bit loader looks for /lib).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR sparc)

set(CMAKE_C_COMPILER sparc64-linux-gnu-gcc-12)
set(CMAKE_CXX_COMPILER sparc64-linux-gnu-g++-12)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)

if(NOT QEL_SPARC_SYSROOT)
  if(DEFINED ENV{QEL_SPARC_SYSROOT})
    set(QEL_SPARC_SYSROOT "$ENV{QEL_SPARC_SYSROOT}")
  else()
    get_filename_component(QEL_SPARC_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../../build/.deps/sparc-sysroot"
                           ABSOLUTE)
  endif()
endif()
set(QEL_SPARC_SYSROOT "${QEL_SPARC_SYSROOT}" CACHE PATH "Sysroot with the 32-bit SPARC SQLite and GoogleTest")
set(QEL_SPARC_LIBDIR "${QEL_SPARC_SYSROOT}/usr/lib")

# Only the sysroot: /usr/sparc64-linux-gnu/lib holds the 64-bit libraries.
set(CMAKE_FIND_ROOT_PATH "${QEL_SPARC_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32 -Wl,-rpath-link,${QEL_SPARC_LIBDIR}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32 -Wl,-rpath-link,${QEL_SPARC_LIBDIR}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32 -Wl,-rpath-link,${QEL_SPARC_LIBDIR}")

find_program(QEL_QEMU_SPARC32PLUS qemu-sparc32plus REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${QEL_QEMU_SPARC32PLUS};-L;${QEL_SPARC_SYSROOT}/qemu;-E;LD_LIBRARY_PATH=${QEL_SPARC_LIBDIR}")
