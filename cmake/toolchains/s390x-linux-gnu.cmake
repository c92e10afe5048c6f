# Big-endian s390x with Debian's cross compiler (g++-s390x-linux-gnu).
#
# The C and C++ runtime come with the cross toolchain (/usr/s390x-linux-gnu).
# SQLite and GoogleTest come from a project-local sysroot that
# scripts/setup.sh fills: SQLite unpacked from Debian's s390x packages (the
# s390x multiarch packages themselves are not installed, their libc can lag
# behind the host's), GoogleTest built from /usr/src/googletest with this very
# toolchain file.
#
# Binaries run under qemu-s390x: the loader and libc from the cross toolchain,
# SQLite from the sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_LIBRARY_ARCHITECTURE s390x-linux-gnu)

set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)

# The sysroot lives in the source tree's build/ folder unless QEL_S390X_SYSROOT
# (cache or environment) says otherwise. Derived from this file's location so
# that it also holds inside CMake's try_compile projects.
if(NOT QEL_S390X_SYSROOT)
  if(DEFINED ENV{QEL_S390X_SYSROOT})
    set(QEL_S390X_SYSROOT "$ENV{QEL_S390X_SYSROOT}")
  else()
    get_filename_component(QEL_S390X_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../../build/.deps/s390x-sysroot"
                           ABSOLUTE)
  endif()
endif()
set(QEL_S390X_SYSROOT "${QEL_S390X_SYSROOT}" CACHE PATH "Sysroot with the s390x SQLite and GoogleTest")
set(QEL_S390X_LIBDIR "${QEL_S390X_SYSROOT}/usr/lib/s390x-linux-gnu")

set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu "${QEL_S390X_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Shared libraries that link SQLite indirectly (through hxhost) must resolve it
# at link time too.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${QEL_S390X_LIBDIR}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,${QEL_S390X_LIBDIR}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${QEL_S390X_LIBDIR}")

find_program(QEL_QEMU_S390X qemu-s390x REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${QEL_QEMU_S390X};-L;/usr/s390x-linux-gnu;-E;LD_LIBRARY_PATH=${QEL_S390X_LIBDIR}")
