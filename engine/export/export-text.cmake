# Text the three export writers share: XML escaping, tags, lines and the
# document head; file URLs of media paths; file names within the name limit.
add_library(corvanite_export_text STATIC
  ${CMAKE_CURRENT_LIST_DIR}/xml-text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file-url.cpp
  ${CMAKE_CURRENT_LIST_DIR}/name-limit.cpp)
target_link_libraries(corvanite_export_text PUBLIC corvanite_base)
