# Which scanned files changed on disk since the report was made.
add_library(corvanite_media_changes STATIC ${CMAKE_CURRENT_LIST_DIR}/media-changes.cpp)
target_link_libraries(corvanite_media_changes PUBLIC corvanite_base corvanite_folder_ingest)
