# 64-bit SPARC with Debian's cross compiler (g++-12-sparc64-linux-gnu).
#
# The C and C++ runtime come with the cross toolchain (/usr/sparc64-linux-gnu).
# SQLite (built from Debian's sqlite3 source) and GoogleTest (built from
# /usr/src/googletest with this very file) come from a project-local sysroot
# that scripts/setup.sh fills.
#
# Binaries run under qemu-sparc64, which, like the hardware, ends a program
# with SIGBUS on a misaligned load or store: the point of this target.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR sparc64)

set(CMAKE_C_COMPILER sparc64-linux-gnu-gcc-12)
set(CMAKE_CXX_COMPILER sparc64-linux-gnu-g++-12)

# The sysroot lives in the source tree's build/ folder unless QEL_SPARC64_SYSROOT
# (cache or environment) says otherwise. Derived from this file's location so
# that it also holds inside CMake's try_compile projects.
if(NOT QEL_SPARC64_SYSROOT)
  if(DEFINED ENV{QEL_SPARC64_SYSROOT})
    set(QEL_SPARC64_SYSROOT "$ENV{QEL_SPARC64_SYSROOT}")
  else()
    get_filename_component(QEL_SPARC64_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../../build/.deps/sparc64-sysroot"
                           ABSOLUTE)
  endif()
endif()
set(QEL_SPARC64_SYSROOT "${QEL_SPARC64_SYSROOT}" CACHE PATH "Sysroot with the sparc64 SQLite and GoogleTest")
set(QEL_SPARC64_LIBDIR "${QEL_SPARC64_SYSROOT}/usr/lib")

set(CMAKE_FIND_ROOT_PATH /usr/sparc64-linux-gnu "${QEL_SPARC64_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Shared libraries that link SQLite indirectly (through hxhost) must resolve it
# at link time too.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${QEL_SPARC64_LIBDIR}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,${QEL_SPARC64_LIBDIR}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${QEL_SPARC64_LIBDIR}")

find_program(QEL_QEMU_SPARC64 qemu-sparc64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${QEL_QEMU_SPARC64};-L;/usr/sparc64-linux-gnu;-E;LD_LIBRARY_PATH=${QEL_SPARC64_LIBDIR}")
