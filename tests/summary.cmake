# The shared-queue summary plug-ins: through the substitute host on small
# clusters, and the summarizers' list index against the plain search (the
# family source compiled into the test).
qel_test(test_summary test_summary.cpp)
qel_test(test_summary_index test_summary_index.cpp ${CMAKE_SOURCE_DIR}/summary/sqsfamily.cpp)
target_include_directories(test_summary_index PRIVATE ${CMAKE_SOURCE_DIR}/summary)
