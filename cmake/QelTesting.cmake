# Test helpers shared by every target (native, asan, i386, s390x, sparc, sparc64).
#
#   include(${PROJECT_SOURCE_DIR}/cmake/QelTesting.cmake)
#
#   qel_gtest(<target> [gtest_discover_tests options...])
#       Registers every GoogleTest case of <target> with CTest. Discovery runs
#       when CTest starts (PRE_TEST), not at build time, so cross builds list
#       their tests through the emulator only when the tests are run.
#
#   QEL_HOST_TOOLS          ON when the stock host tools (the sqlite3 shell and
#                           a python3 whose sqlite3 module loads extensions) can
#                           load the libraries of this build: native builds
#                           only; forced OFF when cross compiling.
#   QEL_SQLITE3_SHELL       path of the sqlite3 shell     (when QEL_HOST_TOOLS)
#   QEL_PYTHON3             path of a suitable python3, or empty when none
#   QEL_HOST_TOOLS_ENV      NAME=VALUE list to add to the ENVIRONMENT of tests that
#                           run those tools (under ASan: preload the ASan
#                           runtime, which must come first in a process that
#                           did not link it, and leave the tools' own leaks
#                           alone)
#   QEL_TEST_EMULATOR       the emulator list CTest runs target binaries under
#                           (empty on native builds); prefix it to a command
#                           that runs a built binary by path rather than by
#                           target name
include_guard(GLOBAL)
include(GoogleTest)

option(QEL_HOST_TOOLS "Tests may run the stock sqlite3 shell and python3 on this build's libraries" OFF)
if(QEL_HOST_TOOLS AND CMAKE_CROSSCOMPILING)
  message(STATUS "QEL_HOST_TOOLS turned off: host tools cannot load cross-compiled libraries")
  set(QEL_HOST_TOOLS OFF CACHE BOOL "Tests may run the stock sqlite3 shell and python3 on this build's libraries" FORCE)
endif()

set(QEL_TEST_EMULATOR "")
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  set(QEL_TEST_EMULATOR ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()

set(QEL_SQLITE3_SHELL "")
set(QEL_PYTHON3 "")
set(QEL_HOST_TOOLS_ENV "")
if(QEL_HOST_TOOLS)
  find_program(QEL_SQLITE3_SHELL_PROGRAM sqlite3 REQUIRED)
  set(QEL_SQLITE3_SHELL ${QEL_SQLITE3_SHELL_PROGRAM})

  # A python3 from a version manager may come without extension loading in its
  # sqlite3 module; Debian's /usr/bin/python3 has it, so it is tried first.
  if(NOT DEFINED CACHE{QEL_PYTHON3_PROGRAM})
    find_program(_qel_py_path python3)
    set(_qel_py "")
    foreach(_cand /usr/bin/python3 ${_qel_py_path})
      if(EXISTS "${_cand}")
        execute_process(
          COMMAND "${_cand}" -c "import sqlite3; sqlite3.connect(':memory:').enable_load_extension(True)"
          RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
        if(_rc EQUAL 0)
          set(_qel_py "${_cand}")
          break()
        endif()
      endif()
    endforeach()
    set(QEL_PYTHON3_PROGRAM "${_qel_py}" CACHE FILEPATH "python3 whose sqlite3 module loads extensions")
    unset(_qel_py_path CACHE)
  endif()
  set(QEL_PYTHON3 ${QEL_PYTHON3_PROGRAM})
  if(NOT QEL_PYTHON3)
    message(STATUS "No python3 with sqlite3 extension loading found")
  endif()

  if(QEL_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE _qel_asan OUTPUT_STRIP_TRAILING_WHITESPACE)
    # The same checks as the asan test preset, less leak detection: the shell,
    # bash and python3 keep memory to the end on purpose.
    list(APPEND QEL_HOST_TOOLS_ENV "LD_PRELOAD=${_qel_asan}"
         "ASAN_OPTIONS=detect_leaks=0:detect_stack_use_after_return=1:check_initialization_order=1")
  endif()
endif()
message(STATUS "QEL_HOST_TOOLS=${QEL_HOST_TOOLS} sqlite3=${QEL_SQLITE3_SHELL} python3=${QEL_PYTHON3}")

function(qel_gtest target)
  # Emulated runs start slower than native ones; allow for it when listing.
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    ${ARGN})
endfunction()
