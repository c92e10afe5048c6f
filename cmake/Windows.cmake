# Windows (MinGW-w64) builds: win32 (the plug-ins only) and win64.
#
# - Plug-ins link the C++ and GCC runtimes statically: a plug-in DLL imports
#   the host calls and the system's DLLs (KERNEL32, the C runtime msvcrt)
#   only, and exports what is marked with HX_EXPORT (hxexport.h).
# - hxhostcalls: the import library made from host/hxhost.def with dlltool,
#   the host calls by name from hxhost.dll.  The plug-ins link it instead of
#   the host library, so they can import nothing else from the host.
# - Programs and DLLs of the build (hxhost.dll, qelhost.exe, the tests) land
#   in one folder, bin/, where Windows looks first for a program's DLLs.
include_guard(GLOBAL)

set(QEL_WIN_PLUGIN_LINK_OPTIONS -static-libgcc -static-libstdc++ -static)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

if(NOT CMAKE_DLLTOOL)
  message(FATAL_ERROR "no dlltool for this target (set CMAKE_DLLTOOL in the toolchain file)")
endif()
set(_qel_def ${CMAKE_SOURCE_DIR}/host/hxhost.def)
set(_qel_implib ${CMAKE_BINARY_DIR}/host/libhxhostcalls.a)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/host)
execute_process(COMMAND ${CMAKE_DLLTOOL} -d ${_qel_def} -l ${_qel_implib} RESULT_VARIABLE _qel_rc)
if(NOT _qel_rc EQUAL 0)
  message(FATAL_ERROR "${CMAKE_DLLTOOL} could not make ${_qel_implib} from ${_qel_def}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_qel_def})
add_library(hxhostcalls STATIC IMPORTED GLOBAL)
set_target_properties(hxhostcalls PROPERTIES IMPORTED_LOCATION ${_qel_implib})
