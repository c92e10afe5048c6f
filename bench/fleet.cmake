# A request's cost on a kept PostgreSQL connection beyond its round trip
# (bench/fleet.sh runs it last).
if(QEL_POSTGRES)
  add_executable(pg_roundtrip ${CMAKE_CURRENT_SOURCE_DIR}/pg_roundtrip.cpp)
  target_link_libraries(pg_roundtrip PRIVATE hxhost PostgreSQL::PostgreSQL)
  target_include_directories(pg_roundtrip PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()

# A loopback TCP relay that delays every chunk each way (bench/fleet.sh's
# latency table).
if(QEL_POSTGRES)
  add_executable(delay_relay ${CMAKE_CURRENT_SOURCE_DIR}/delay_relay.cpp)
endif()
