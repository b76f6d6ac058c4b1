# The timeline: one library for the folder.
add_library(corvanite_timeline STATIC)

# Progress stages and the inventory summary.
target_sources(corvanite_timeline PRIVATE ${CMAKE_CURRENT_LIST_DIR}/timeline-progress.cpp)

# Timeline model: plan completion for unsynced files, lane packing and the
# model the window draws, edits applied for export.
target_sources(corvanite_timeline PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/timeline-read.cpp
  ${CMAKE_CURRENT_LIST_DIR}/completed-plan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clip-id.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unplaced-order.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unplaced.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timeline-model-record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timeline-model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timeline-edits.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sync-finish.cpp)

# Waveform pictures for the timeline lanes: peaks from decoded PCM and their cache.
target_sources(corvanite_timeline PRIVATE ${CMAKE_CURRENT_LIST_DIR}/timeline-waveform.cpp)

# Like core, the timeline reads media's answers as base's records and links no media.
target_link_libraries(corvanite_timeline PUBLIC corvanite_base corvanite_core)
