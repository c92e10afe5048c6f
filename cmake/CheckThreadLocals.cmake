# Checks that no Windows program or DLL of the build registers a destructor of a
# thread_local variable: none refers to __cxa_thread_atexit, imported from
# libstdc++ or linked in statically.  With MinGW-w64's emulated TLS a
# thread's thread_local variables are freed before those destructors run
# when the thread ends, so each of them would work on freed memory that
# another thread may have taken already.  The thread_local variables of the
# code are plain values and pointers.
#   cmake -DOBJDUMP=<objdump> -DPLUGIN_DIR=<dir> [-DBIN_DIR=<dir>] -P CheckThreadLocals.cmake
cmake_minimum_required(VERSION 3.25)

set(files "")
foreach(dir IN ITEMS ${PLUGIN_DIR} ${BIN_DIR})
  file(GLOB found "${dir}/*.dll" "${dir}/*.exe")
  list(APPEND files ${found})
endforeach()
list(LENGTH files count)
if(count EQUAL 0)
  message(FATAL_ERROR "no programs or DLLs in ${PLUGIN_DIR} ${BIN_DIR}")
endif()

set(failed "")
foreach(file IN LISTS files)
  # -p lists the imports, -t the symbols of what is linked in statically.
  execute_process(COMMAND ${OBJDUMP} -p -t ${file} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${file}")
  endif()
  if(out MATCHES "__cxa_thread_atexit")
    get_filename_component(base ${file} NAME)
    string(APPEND failed "  ${base}\n")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "programs or DLLs with a destructor of a thread_local variable, which MinGW-w64 runs on "
                      "freed memory when a thread ends:\n${failed}")
endif()
message(STATUS "${count} programs and DLLs register no destructor of a thread_local variable")
