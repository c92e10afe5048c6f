# The summarization sweep: summarizeSQS into 10 to 100,000 destinations,
# beside SQLite's GROUP BY on the same rows and a copy of their bytes.
add_executable(bench_summary ${CMAKE_CURRENT_SOURCE_DIR}/bench_summary.cpp)
target_link_libraries(bench_summary PRIVATE qelsqsfamily SQLite::SQLite3 benchmark::benchmark ${CMAKE_DL_LIBS})
