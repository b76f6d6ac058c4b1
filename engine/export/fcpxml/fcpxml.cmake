# FCPXML exports: shared export rows, Resolve FCPXML 1.10, Final Cut FCPXML
# 1.11 with multicam, media checks and the interchange-file writer.
add_library(corvanite_fcpxml STATIC
  ${CMAKE_CURRENT_LIST_DIR}/fcpxml.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fcpxml-rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fcpxml-resolve.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fcpxml-finalcut.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fcpxml-media-check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fcpxml-media-start.cpp)
target_link_libraries(corvanite_fcpxml PUBLIC corvanite_base corvanite_core corvanite_timeline corvanite_premiere_xml corvanite_metadata corvanite_export_text corvanite_export_files)
