# The detail plug-ins QELSQD01, QELSQD02 and QELSQD09.
qel_test(test_detail test_detail.cpp)
