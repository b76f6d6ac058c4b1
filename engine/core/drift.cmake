# Drift policy and clock plan: pure decisions over the solver's clock records.
add_library(corvanite_drift STATIC
  ${CMAKE_CURRENT_LIST_DIR}/drift-policy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clock-correction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clock-correction-record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clock-edge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clock-source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/correction-plan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recorder-clock.cpp)
target_link_libraries(corvanite_drift PUBLIC corvanite_base)
