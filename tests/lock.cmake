# QELLOKML: the query through the substitute host, and the merge on its own
# (linked from the plug-in's merge library).
qel_test(test_lock test_lock.cpp)
qel_test(test_lock_merge test_lock_merge.cpp)
target_link_libraries(test_lock PRIVATE qellokmerge)
target_link_libraries(test_lock_merge PRIVATE qellokmerge)
