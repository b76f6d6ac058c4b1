# Text the three export writers share: XML escaping, tags, lines and the
# document head; file URLs of media paths; file names within the name limit.
add_library(corvanite_export_text STATIC
  ${CMAKE_CURRENT_LIST_DIR}/xml-text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file-url.cpp
  ${CMAKE_CURRENT_LIST_DIR}/name-limit.cpp)
target_link_libraries(corvanite_export_text PUBLIC corvanite_base)
# What every export owns whatever its target: the interchange-file writer and
# the media check.
add_library(corvanite_export_files STATIC
  ${CMAKE_CURRENT_LIST_DIR}/export-file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/media-check.cpp)
target_link_libraries(corvanite_export_files PUBLIC corvanite_base)
# One export for every target: edit, portable copies, layout, mic pass,
# render, sync check and the file.
add_library(corvanite_export STATIC ${CMAKE_CURRENT_LIST_DIR}/export-pipeline.cpp ${CMAKE_CURRENT_LIST_DIR}/export-plan.cpp)
target_link_libraries(corvanite_export PUBLIC corvanite_base corvanite_export_files corvanite_timeline
  corvanite_core corvanite_materialize corvanite_premiere_xml corvanite_fcpxml corvanite_mic_split
  corvanite_tools corvanite_inventory_entry)
