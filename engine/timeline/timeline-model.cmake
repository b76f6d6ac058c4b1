# Timeline model: plan completion for unsynced files, lane packing and the
# model the window draws, edits applied for export.
add_library(corvanite_timeline_model STATIC
  ${CMAKE_CURRENT_LIST_DIR}/timeline-json.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clip-id.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unplaced-order.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unplaced.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timeline-model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timeline-edits.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sync-finish.cpp)
target_link_libraries(corvanite_timeline_model PUBLIC corvanite_base corvanite_metadata corvanite_inventory_entry
                      corvanite_placement_row)
