# The SQL front end: virtual tables, output formats, demo generator; and,
# where the stock host tools can load this build's libraries, the loadable
# extension in the stock sqlite3 shell and the command-line tool.
include(${PROJECT_SOURCE_DIR}/cmake/QelTesting.cmake)

qel_test(test_front test_front.cpp)
target_link_libraries(test_front PRIVATE qelfront)

if(QEL_HOST_TOOLS)
  add_test(NAME front_shell
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/front_shell.sh ${QEL_SQLITE3_SHELL}
                   $<TARGET_FILE:qelhost> $<TARGET_FILE:qelfront_ext>)
  set_tests_properties(front_shell PROPERTIES
                       ENVIRONMENT "QEL_PLUGIN_DIR=${QEL_PLUGIN_DIR};${QEL_HOST_TOOLS_ENV}")
  add_dependencies(test_front qelhost qelfront_ext)
  add_test(NAME hub_cli
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/hub_cli.sh ${QEL_SQLITE3_SHELL} $<TARGET_FILE:qelhost>)
  set_tests_properties(hub_cli PROPERTIES
                       ENVIRONMENT "QEL_PLUGIN_DIR=${QEL_PLUGIN_DIR};${QEL_HOST_TOOLS_ENV}")
  add_test(NAME cli_conventions
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/cli_conventions.sh ${QEL_SQLITE3_SHELL} $<TARGET_FILE:qelhost>)
  set_tests_properties(cli_conventions PROPERTIES
                       ENVIRONMENT "QEL_PLUGIN_DIR=${QEL_PLUGIN_DIR};${QEL_HOST_TOOLS_ENV}")
endif()

# LOCKCHAINS over lock conflicts of the test's own.
qel_test(test_lockchains test_lockchains.cpp)
target_link_libraries(test_lockchains PRIVATE qelfront)
