# One inventory entry and its JSON form, for every module that reads a report.
add_library(corvanite_inventory_entry STATIC ${CMAKE_CURRENT_LIST_DIR}/folder-ingest-entry.cpp)
target_link_libraries(corvanite_inventory_entry PUBLIC corvanite_metadata corvanite_base)

# Folder walk, media classification, fingerprints, copies and proxies.
add_library(corvanite_folder_ingest STATIC
  ${CMAKE_CURRENT_LIST_DIR}/folder-ingest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder-ingest-magic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder-ingest-names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder-ingest-probe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder-ingest-read.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder-ingest-walk.cpp)
target_link_libraries(corvanite_folder_ingest PUBLIC corvanite_inventory_entry corvanite_metadata corvanite_base corvanite_tools)
