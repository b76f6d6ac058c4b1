# The deciding code: one library for the folder.
add_library(corvanite_core STATIC)

# Alignment solver: candidate pairs, link verification, spanning forest,
# rescue passes, final positions and clock measurements.
target_sources(corvanite_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/align.cpp
  ${CMAKE_CURRENT_LIST_DIR}/align-candidates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/align-verify.cpp
  ${CMAKE_CURRENT_LIST_DIR}/align-forest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/align-rescue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/align-positions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recall.cpp)

# Drift policy and clock plan: pure decisions over the solver's clock records.
target_sources(corvanite_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/drift-policy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clock-correction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clock-correction-record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clock-edge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clock-source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/correction-plan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recorder-clock.cpp)

# Placement planner: adapters, sources and evidence, the half-frame and frame
# grid gates, and the later planning steps (every plan-*.cpp of this folder);
# the solve as the planner reads it; one placed clip row as its readers see it,
# the evidence it cites and the plan that holds the rows.
file(GLOB corvanite_plan_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/plan-*.cpp)
list(SORT corvanite_plan_sources)
target_sources(corvanite_core PRIVATE ${corvanite_plan_sources}
  ${CMAKE_CURRENT_LIST_DIR}/solve.cpp
  ${CMAKE_CURRENT_LIST_DIR}/solve-link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/placement-row.cpp
  ${CMAKE_CURRENT_LIST_DIR}/match-evidence.cpp
  ${CMAKE_CURRENT_LIST_DIR}/placement-plan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dropped-source.cpp)

# Fine timing of proven links: window reads at 1 ms, witnesses, fine-timing
# cache; fine lag samples along recorders' overlaps, for the recorder clock fit;
# the engine configuration they read.
file(GLOB corvanite_precision_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/precision-refinement*.cpp)
list(SORT corvanite_precision_sources)
target_sources(corvanite_core PRIVATE ${corvanite_precision_sources} ${CMAKE_CURRENT_LIST_DIR}/clock-witnesses.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sync-settings.cpp)

# Deciding code only: media's answers come in as base's records, so core
# links no media.
target_link_libraries(corvanite_core PUBLIC corvanite_base corvanite_sync Threads::Threads)
