# summarizeSQS with the list index and with the plain search from the front
# of the list: rows per second for 10, 1,000 and 100,000 destinations.
add_executable(bench_summary ${CMAKE_CURRENT_SOURCE_DIR}/bench_summary.cpp)
target_link_libraries(bench_summary PRIVATE qelsqsfamily benchmark::benchmark)
