# Timeline model: progress stages and the inventory summary.
add_library(corvanite_timeline STATIC
  ${CMAKE_CURRENT_LIST_DIR}/timeline-progress.cpp)
target_link_libraries(corvanite_timeline PUBLIC corvanite_base corvanite_inventory_entry)
