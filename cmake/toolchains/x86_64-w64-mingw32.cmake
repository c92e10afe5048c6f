# 64-bit Windows with Debian's MinGW-w64 cross compiler (g++-mingw-w64-x86-64),
# the POSIX thread model (std::thread and std::mutex need it with GCC 12).
#
# SQLite (sqlite3.dll and its import library) and GoogleTest come from a
# project-local sysroot that scripts/setup.sh builds with this very file.
#
# Binaries run under wine64 (cmake/wine64-run.sh): every program CTest starts,
# test discovery included. The C++ runtime DLLs come from the cross compiler,
# sqlite3.dll from the sysroot.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_DLLTOOL x86_64-w64-mingw32-dlltool)

if(NOT QEL_WIN64_SYSROOT)
  if(DEFINED ENV{QEL_WIN64_SYSROOT})
    set(QEL_WIN64_SYSROOT "$ENV{QEL_WIN64_SYSROOT}")
  else()
    get_filename_component(QEL_WIN64_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../../build/.deps/win64-sysroot"
                           ABSOLUTE)
  endif()
endif()
set(QEL_WIN64_SYSROOT "${QEL_WIN64_SYSROOT}" CACHE PATH "Sysroot with the win64 SQLite and GoogleTest")

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${QEL_WIN64_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# DLLs the programs need at run time besides the system's: where wine finds them.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE _qel_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(_qel_gccdir "${_qel_libstdcxx}" DIRECTORY)
set(QEL_WINE_DLL_PATH "${_qel_gccdir};/usr/x86_64-w64-mingw32/lib;${QEL_WIN64_SYSROOT}/bin")
string(REPLACE ";" ":" _qel_dllpath "${QEL_WINE_DLL_PATH}")

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../wine64-run.sh;--dll-path=${_qel_dllpath}")
