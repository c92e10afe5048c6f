# Request cost: the data server's request cycle on a kept SQLite connection,
# beside SQLite alone doing the statement's own work on the same file.
add_executable(bench_request ${CMAKE_CURRENT_SOURCE_DIR}/bench_request.cpp)
target_link_libraries(bench_request PRIVATE hxhost SQLite::SQLite3 benchmark::benchmark)
