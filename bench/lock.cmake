# The lock merge sweep: mergeLKResourceData for 10 to 100,000 tokens, beside
# SQLite's join on the same rows and a copy of their bytes.
add_executable(bench_lock_merge lock_merge.cpp)
target_link_libraries(bench_lock_merge PRIVATE qellokmerge SQLite::SQLite3 benchmark::benchmark ${CMAKE_DL_LIBS})
