# The lock plug-in's owner/waiter merge: token index against nested loop.
add_executable(bench_lock_merge lock_merge.cpp)
target_link_libraries(bench_lock_merge PRIVATE qellokmerge benchmark::benchmark)
