qel_test(test_sqllayer test_sqllayer.cpp)
qel_test(test_topology test_topology.cpp)
