# The subsystem status table and its heartbeat.
qel_test(test_status test_status.cpp)
qel_test(test_status_heartbeat test_status_heartbeat.cpp)
# Failures at the hub: node-status writes, agents checking in, unreadable files.
qel_test(test_hub_failures test_hub_failures.cpp)
target_link_libraries(test_hub_failures PRIVATE qelfront)
