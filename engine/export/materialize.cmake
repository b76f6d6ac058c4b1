# Portable copies of corrected recordings beside an export.
add_library(corvanite_materialize STATIC ${CMAKE_CURRENT_LIST_DIR}/materialize.cpp)
target_link_libraries(corvanite_materialize PUBLIC corvanite_base corvanite_export_text)
