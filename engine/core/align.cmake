# Alignment solver: candidate pairs, link verification, spanning forest,
# rescue passes, final positions and clock measurements.
add_library(corvanite_align STATIC
  ${CMAKE_CURRENT_LIST_DIR}/align.cpp
  ${CMAKE_CURRENT_LIST_DIR}/align-candidates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/align-verify.cpp
  ${CMAKE_CURRENT_LIST_DIR}/align-forest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/align-rescue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/align-positions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recall.cpp)
target_link_libraries(corvanite_align PUBLIC corvanite_base corvanite_sync corvanite_drift Threads::Threads)
