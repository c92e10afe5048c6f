# The lock plug-in's owner/waiter merge: token index against nested loop.
add_executable(bench_lock_merge lock_merge.cpp ${CMAKE_SOURCE_DIR}/lock/lokmerge.cpp)
target_include_directories(bench_lock_merge PRIVATE ${CMAKE_SOURCE_DIR}/lock)
target_link_libraries(bench_lock_merge PRIVATE qelruntime hxhost benchmark::benchmark)
