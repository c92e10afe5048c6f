# The shared-queue summary plug-ins: through the substitute host on small
# clusters, and the summarizers' list index against the plain search (the
# family library linked into the test).
qel_test(test_summary test_summary.cpp)
qel_test(test_summary_index test_summary_index.cpp)
target_link_libraries(test_summary_index PRIVATE qelsqsfamily)
