# Mic pieces under the camera clips and the sync check of the finished file.
add_library(corvanite_mic_split STATIC
  ${CMAKE_CURRENT_LIST_DIR}/mic-split.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mic-pass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mic-split-audio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mic-split-check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mic-split-check-fcpxml.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mic-split-held-sound.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mic-split-losses.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mic-split-pieces.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mic-split-prepare.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mic-split-premiere.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mic-split-read.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mic-split-rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mic-split-wav.cpp)
target_link_libraries(corvanite_mic_split
  PUBLIC corvanite_base corvanite_export_text corvanite_premiere_xml corvanite_tools corvanite_sync corvanite_envelope
  PRIVATE pugixml::pugixml)
