# The three editors' files: one library for the folder and its target
# folders (premiere, fcpxml, mic-split add their sources to it).
add_library(corvanite_export STATIC)
target_link_libraries(corvanite_export PUBLIC corvanite_base corvanite_sync corvanite_media corvanite_core
  corvanite_timeline)

# Text the three export writers share: XML escaping, tags, lines and the
# document head; file URLs of media paths; file names within the name limit.
target_sources(corvanite_export PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/xml-text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file-url.cpp
  ${CMAKE_CURRENT_LIST_DIR}/name-limit.cpp)

# What every export owns whatever its target: the interchange-file writer and
# the media check.
target_sources(corvanite_export PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/export-file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/media-check.cpp)

# Portable copies of corrected recordings beside an export.
target_sources(corvanite_export PRIVATE ${CMAKE_CURRENT_LIST_DIR}/materialize.cpp)

# One export for every target: edit, portable copies, layout, mic pass,
# render, sync check and the file.
target_sources(corvanite_export PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/export-pipeline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/export-plan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/export-pairing.cpp)
