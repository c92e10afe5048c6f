# The SQL front end: virtual tables, output formats, demo generator; and,
# where the stock host tools can load this build's libraries, the loadable
# extension in the stock sqlite3 shell and the command-line tool.
include(${PROJECT_SOURCE_DIR}/cmake/QelTesting.cmake)

qel_test(test_front test_front.cpp NOT_ON_WINDOWS FrontTest.AMissingNodeDatabaseIsAWarning)
target_link_libraries(test_front PRIVATE qelfront)

# The interactive shell through a pseudo-terminal (native builds: the shell
# runs as a process of its own).
if(NOT CMAKE_CROSSCOMPILING)
  qel_test(test_shell test_shell.cpp)
  target_link_libraries(test_shell PRIVATE qelfront util)
  set(_qel_editing 0)
  if(QEL_LINE_EDITING AND QEL_LIBEDIT_LINKS)
    set(_qel_editing 1)
  endif()
  target_compile_definitions(test_shell PRIVATE QELHOST="$<TARGET_FILE:qelhost>" QEL_SHELL_EDITING=${_qel_editing})
  add_dependencies(test_shell qelhost)
endif()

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
  # The hub on a tmpfs that fills (root: a mount namespace of its own;
  # QEL_NO_TMPFS=1 where the machine cannot mount one).
  add_test(NAME full_disk
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/full_disk.sh ${QEL_SQLITE3_SHELL} $<TARGET_FILE:qelhost>)
  set_tests_properties(full_disk PROPERTIES
                       ENVIRONMENT "QEL_PLUGIN_DIR=${QEL_PLUGIN_DIR};${QEL_HOST_TOOLS_ENV}" TIMEOUT 300)
  # Each command does the first thing its help says, seen on the hub and files.
  add_test(NAME cli_first_steps
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/cli_first_steps.sh ${QEL_SQLITE3_SHELL} $<TARGET_FILE:qelhost>)
  set_tests_properties(cli_first_steps PROPERTIES
                       ENVIRONMENT "QEL_PLUGIN_DIR=${QEL_PLUGIN_DIR};${QEL_HOST_TOOLS_ENV}")
endif()

# The extension loaded, used and closed on two threads at once (native: it
# runs the extension's shared library and qelhost demo).
if(NOT CMAKE_CROSSCOMPILING)
  qel_test(test_extension_threads test_extension_threads.cpp)
  target_link_libraries(test_extension_threads PRIVATE SQLite::SQLite3)
  target_compile_definitions(test_extension_threads PRIVATE QELHOST="$<TARGET_FILE:qelhost>"
                                                            QEL_EXTENSION="$<TARGET_FILE:qelfront_ext>")
  add_dependencies(test_extension_threads qelhost qelfront_ext)
endif()

# LOCKCHAINS over lock conflicts of the test's own.
qel_test(test_lockchains test_lockchains.cpp)
target_link_libraries(test_lockchains PRIVATE qelfront)

# The dashboard's guarded SQL connection: authorizer and limits.
qel_test(test_web_guard test_web_guard.cpp)
target_link_libraries(test_web_guard PRIVATE qelfront)

# The dashboard (native builds with cpp-httplib and Graphviz): JSON, the lock
# graph, and qelhost serve on a demo cluster loaded in headless Chromium
# (Debian's chromium, installed by scripts/setup.sh); the screenshot lands in
# tests/web/dashboard.png of the build folder.
if(TARGET qelweb)
  find_program(QEL_CHROMIUM NAMES chromium chromium-browser)
  set(_qel_chromium "${QEL_CHROMIUM}")
  if(NOT QEL_CHROMIUM)
    set(_qel_chromium "")
  endif()
  qel_test(test_web test_web.cpp)
  target_link_libraries(test_web PRIVATE qelweb qelfront)
  target_compile_definitions(test_web PRIVATE QELHOST="$<TARGET_FILE:qelhost>" QEL_CHROMIUM="${_qel_chromium}"
                                              QEL_WEB_OUT="${CMAKE_CURRENT_BINARY_DIR}/web")
  add_dependencies(test_web qelhost)
  # Requests to the dashboard that share one read of the cluster.
  qel_test(test_web_shared test_web_shared.cpp)
  target_link_libraries(test_web_shared PRIVATE qelweb qelfront)
endif()

# The Prometheus metrics (where the dashboard program has them): qelhost
# metrics against promtool and the plug-in tables, label escaping, the series
# cap, and a real Prometheus server (Debian's prometheus, installed by
# scripts/setup.sh) scraping qelhost serve on 127.0.0.1.
if(TARGET qelweb AND QEL_METRICS_BUILT)
  find_program(QEL_PROMTOOL promtool)
  find_program(QEL_PROMETHEUS prometheus)
  set(_qel_promtool "${QEL_PROMTOOL}")
  set(_qel_prometheus "${QEL_PROMETHEUS}")
  if(NOT QEL_PROMTOOL)
    set(_qel_promtool "")
  endif()
  if(NOT QEL_PROMETHEUS)
    set(_qel_prometheus "")
  endif()
  qel_test(test_metrics test_metrics.cpp)
  target_link_libraries(test_metrics PRIVATE qelweb qelfront)
  target_compile_definitions(test_metrics PRIVATE QELHOST="$<TARGET_FILE:qelhost>" QEL_PROMTOOL="${_qel_promtool}"
                             QEL_PROMETHEUS="${_qel_prometheus}"
                             QEL_ALERT_RULES="${PROJECT_SOURCE_DIR}/contrib/prometheus/qel-alerts.yml")
  add_dependencies(test_metrics qelhost)
endif()

# qelhost serve beyond loopback: the web configuration, HTTPS with logins
# and client certificates, slow and many clients, the audit trail, and
# Prometheus and Chromium over HTTPS (certificates made with openssl).
if(TARGET qelweb)
  find_program(QEL_PROMETHEUS prometheus)
  set(_qel_prometheus "${QEL_PROMETHEUS}")
  if(NOT QEL_PROMETHEUS)
    set(_qel_prometheus "")
  endif()
  qel_test(test_web_tls test_web_tls.cpp)
  target_link_libraries(test_web_tls PRIVATE qelweb qelfront)
  target_compile_definitions(test_web_tls PRIVATE QELHOST="$<TARGET_FILE:qelhost>" QEL_CHROMIUM="${_qel_chromium}"
                                                  QEL_PROMETHEUS="${_qel_prometheus}")
  add_dependencies(test_web_tls qelhost)
endif()

# The shipped alert rules: promtool checks them and runs their unit tests.
if(QEL_HOST_TOOLS)
  find_program(QEL_PROMTOOL promtool)
  if(QEL_PROMTOOL)
    add_test(NAME prometheus_alert_rules
             COMMAND ${QEL_PROMTOOL} test rules qel-alerts.test.yml
             WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/contrib/prometheus)
  else()
    add_test(NAME prometheus_alert_rules
             COMMAND ${CMAKE_COMMAND} -E echo "promtool is not installed (scripts/setup.sh installs prometheus)")
    set_tests_properties(prometheus_alert_rules PROPERTIES WILL_FAIL ON)
  endif()
endif()

# A scan asked one query per group side by side answers as the one query.
qel_test(test_fanout test_fanout.cpp)
target_link_libraries(test_fanout PRIVATE qelfront)
