# FCPXML exports: shared export rows, Resolve FCPXML 1.10, Final Cut FCPXML
# 1.11 with multicam, media checks and the interchange-file writer.
target_sources(corvanite_export PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fcpxml.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fcpxml-rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fcpxml-resolve.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fcpxml-finalcut.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fcpxml-media-check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fcpxml-media-start.cpp)
