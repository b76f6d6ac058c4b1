# Folder walk, media classification, fingerprints, copies and proxies.
add_library(corvanite_folder_ingest STATIC
  ${CMAKE_CURRENT_LIST_DIR}/folder-ingest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder-ingest-magic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder-ingest-names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder-ingest-probe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder-ingest-read.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder-ingest-walk.cpp)
target_link_libraries(corvanite_folder_ingest PUBLIC corvanite_metadata corvanite_base corvanite_tools)
