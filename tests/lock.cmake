# QELLOKML: the query through the substitute host, and the merge on its own
# (compiled into the test from the plug-in's merge source).
qel_test(test_lock test_lock.cpp ${CMAKE_SOURCE_DIR}/lock/lokmerge.cpp)
qel_test(test_lock_merge test_lock_merge.cpp ${CMAKE_SOURCE_DIR}/lock/lokmerge.cpp)
target_include_directories(test_lock PRIVATE ${CMAKE_SOURCE_DIR}/lock)
target_include_directories(test_lock_merge PRIVATE ${CMAKE_SOURCE_DIR}/lock)
