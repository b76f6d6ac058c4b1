# Small export services: timecode text and portable copies of corrected recordings.
add_library(corvanite_export_basics STATIC
  ${CMAKE_CURRENT_LIST_DIR}/timecode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/materialize.cpp
)
target_link_libraries(corvanite_export_basics PUBLIC corvanite_base)
