# The subsystem status table and its heartbeat.
qel_test(test_status test_status.cpp)
qel_test(test_status_heartbeat test_status_heartbeat.cpp)
