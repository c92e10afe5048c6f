# cmake --install: where each part goes (GNUInstallDirs), and how the
# installed programs find the host library and the plug-ins from their own
# folder, so that a tree installed or unpacked under any prefix works.
#
#   bin/                        qelhost, qelhost-web (Windows: with hxhost.dll,
#                               sqlite3.dll and the C++ runtime DLLs)
#   lib/<triplet>/qel/          libhxhost.so (private: its C++ interface is the
#                               tools' own) and qelfront.so, the sqlite3 extension
#   lib/<triplet>/qel/plugins/  the fifteen plug-ins (Windows: bin/plugins/)
#   include/qel/                the host calls a plug-in is built against
#   share/man/man1/             a page per program, from its --help (help2man)
#   share/doc/qel/              README.md, and the manual in docs/
#
# The win32 build (QEL_PLUGINS_ONLY) installs the plug-ins and the headers.
include_guard(GLOBAL)

if(WIN32)
  set(_qel_hostlib_default ${CMAKE_INSTALL_BINDIR})
  set(_qel_plugin_default ${CMAKE_INSTALL_BINDIR}/plugins)
else()
  set(_qel_hostlib_default ${CMAKE_INSTALL_LIBDIR}/qel)
  set(_qel_plugin_default ${CMAKE_INSTALL_LIBDIR}/qel/plugins)
endif()
set(QEL_INSTALL_HOSTLIBDIR ${_qel_hostlib_default} CACHE STRING "Install folder of the host library and the sqlite3 extension")
set(QEL_INSTALL_PLUGINDIR ${_qel_plugin_default} CACHE STRING "Install folder of the plug-ins")

# Relative paths between the installed folders, for RPATHs and the host's
# search for its plug-ins.
function(_qel_relpath out from to)
  file(RELATIVE_PATH rel ${CMAKE_INSTALL_PREFIX}/${from} ${CMAKE_INSTALL_PREFIX}/${to})
  if(rel STREQUAL "")
    set(rel .)
  endif()
  set(${out} ${rel} PARENT_SCOPE)
endfunction()

get_property(_qel_plugins GLOBAL PROPERTY QEL_PLUGINS)
list(FILTER _qel_plugins EXCLUDE REGEX "^QELTST")   # the tests' own plug-ins

_qel_relpath(_qel_plugin_to_host ${QEL_INSTALL_PLUGINDIR} ${QEL_INSTALL_HOSTLIBDIR})
if(NOT WIN32)
  set_target_properties(${_qel_plugins} PROPERTIES INSTALL_RPATH "$ORIGIN/${_qel_plugin_to_host}")
endif()
install(TARGETS ${_qel_plugins} LIBRARY DESTINATION ${QEL_INSTALL_PLUGINDIR} COMPONENT plugins
                                RUNTIME DESTINATION ${QEL_INSTALL_PLUGINDIR} COMPONENT plugins)
install(FILES ${CMAKE_SOURCE_DIR}/host/hxds.h ${CMAKE_SOURCE_DIR}/host/hxexport.h ${CMAKE_SOURCE_DIR}/host/hxhandle.h
              ${CMAKE_SOURCE_DIR}/host/hxsql.h ${CMAKE_SOURCE_DIR}/host/hxtrace.h ${CMAKE_SOURCE_DIR}/host/hxhost.def
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qel COMPONENT headers)

if(QEL_PLUGINS_ONLY)
  return()
endif()

# The host library looks for the plug-ins relative to its own folder: the
# installed layout first, then the build tree's.
_qel_relpath(_qel_host_to_plugins ${QEL_INSTALL_HOSTLIBDIR} ${QEL_INSTALL_PLUGINDIR})
target_compile_definitions(hxhost PRIVATE QEL_PLUGIN_RELDIR="${_qel_host_to_plugins}"
  "QEL_PLUGIN_BUILD_RELDIR=\"$<PATH:RELATIVE_PATH,${QEL_PLUGIN_DIR},$<TARGET_FILE_DIR:hxhost>>\"")

set(_qel_programs qelhost)
if(TARGET qelhost-web)
  list(APPEND _qel_programs qelhost-web)
endif()
if(NOT WIN32)
  _qel_relpath(_qel_bin_to_host ${CMAKE_INSTALL_BINDIR} ${QEL_INSTALL_HOSTLIBDIR})
  set_target_properties(${_qel_programs} PROPERTIES INSTALL_RPATH "$ORIGIN/${_qel_bin_to_host}")
  set_target_properties(qelfront_ext PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()
install(TARGETS ${_qel_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
install(TARGETS hxhost
        RUNTIME DESTINATION ${QEL_INSTALL_HOSTLIBDIR} COMPONENT tools
        LIBRARY DESTINATION ${QEL_INSTALL_HOSTLIBDIR} COMPONENT tools
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT headers)
install(TARGETS qelfront_ext LIBRARY DESTINATION ${QEL_INSTALL_HOSTLIBDIR} COMPONENT tools
                             RUNTIME DESTINATION ${QEL_INSTALL_HOSTLIBDIR} COMPONENT tools)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tools)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT tools
        FILES_MATCHING PATTERN "*.md")

# qelhost serve as a systemd service, where the dashboard is built for
# Linux: the unit, its settings (/etc/default/qelhost-serve) and the guide
# to serving other machines.  Not enabled by installing.
if(TARGET qelhost-web AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(QEL_INSTALL_SYSTEMDUNITDIR lib/systemd/system CACHE STRING
      "Install folder of qelhost-serve.service (relative to the prefix, or absolute)")
  install(FILES ${CMAKE_SOURCE_DIR}/contrib/systemd/qelhost-serve.service
          DESTINATION ${QEL_INSTALL_SYSTEMDUNITDIR} COMPONENT tools)
  install(FILES ${CMAKE_SOURCE_DIR}/contrib/systemd/qelhost-serve.default
          DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/default RENAME qelhost-serve COMPONENT tools)
  install(FILES ${CMAKE_SOURCE_DIR}/docs/serving-securely.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tools)
endif()

if(WIN32)
  # What the programs load beside them: SQLite's DLL and the C++ runtime of
  # the cross compiler (the plug-ins link theirs statically).
  set(_qel_dlls ${QEL_WIN64_SYSROOT}/bin/sqlite3.dll)
  foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE _qel_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT EXISTS "${_qel_path}")
      find_file(_qel_path NAMES ${dll} PATHS /usr/${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32/lib NO_DEFAULT_PATH
                NO_CMAKE_FIND_ROOT_PATH)
    endif()
    if(EXISTS "${_qel_path}")
      list(APPEND _qel_dlls ${_qel_path})
    endif()
    unset(_qel_path CACHE)
    unset(_qel_path)
  endforeach()
  install(FILES ${_qel_dlls} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()

# A manual page per program, from its --help and --version (Debian's
# help2man), where the programs run on the build machine.
find_program(QEL_HELP2MAN help2man)
if(QEL_HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
  set(_qel_pages)
  foreach(prog ${_qel_programs})
    set(page ${CMAKE_BINARY_DIR}/man/${prog}.1)
    if(prog STREQUAL "qelhost-web")
      set(what "dashboard and Prometheus metrics of qelhost")
    else()
      set(what "SQL over the QEL table plug-ins on a substitute host")
    endif()
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env QEL_PLUGIN_DIR=${QEL_PLUGIN_DIR}
              ${QEL_HELP2MAN} --no-info --no-discard-stderr --section=1 --name=${what}
              --output=${page} $<TARGET_FILE:${prog}>
      DEPENDS ${prog} VERBATIM)
    list(APPEND _qel_pages ${page})
  endforeach()
  add_custom_target(manpages ALL DEPENDS ${_qel_pages})
  install(FILES ${_qel_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
else()
  message(STATUS "Manual pages: not made (needs help2man and programs that run here)")
endif()
