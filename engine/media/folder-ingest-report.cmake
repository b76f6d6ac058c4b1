# Inventory report: device grouping, capture clock, probe and report caches,
# and the scan of one or several folders.
add_library(corvanite_folder_ingest_report STATIC
  ${CMAKE_CURRENT_LIST_DIR}/folder-ingest-cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder-ingest-clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder-ingest-devices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder-ingest-report.cpp)
target_link_libraries(corvanite_folder_ingest_report PUBLIC corvanite_folder_ingest corvanite_base Threads::Threads)
