# The engine's command line: library (for tests) and the `engine` program.
add_library(corvanite_cli STATIC
  ${CMAKE_CURRENT_LIST_DIR}/cli.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli-scan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli-sync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli-export.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli-sync-relay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli-waveform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine-config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine-log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/job-keys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/export-guard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stale-temps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/export-leftovers.cpp
)
target_link_libraries(corvanite_cli PUBLIC corvanite_base corvanite_core corvanite_media corvanite_timeline
  corvanite_export)

add_executable(engine ${CMAKE_CURRENT_LIST_DIR}/cli-main.cpp)
target_link_libraries(engine PRIVATE corvanite_cli)
# The sync command starts the worker from the engine's own folder.
add_dependencies(engine engine-worker)
