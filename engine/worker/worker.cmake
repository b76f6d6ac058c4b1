# The sync worker: a second program beside `engine`, started once per sync.
add_library(corvanite_worker STATIC
  ${CMAKE_CURRENT_LIST_DIR}/worker-output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/worker-pipeline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/worker-corrections.cpp
  ${CMAKE_CURRENT_LIST_DIR}/worker-report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/worker-recall.cpp
  ${CMAKE_CURRENT_LIST_DIR}/worker-recall-store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/worker-clocks.cpp
)
target_link_libraries(corvanite_worker PUBLIC corvanite_base corvanite_media corvanite_core
  corvanite_sync)

add_executable(engine-worker ${CMAKE_CURRENT_LIST_DIR}/worker-main.cpp)
target_link_libraries(engine-worker PRIVATE corvanite_worker)
