# Placement planner: adapters, sources and evidence, the half-frame and frame
# grid gates, and the later planning steps (every plan-*.cpp of this folder).
file(GLOB corvanite_plan_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/plan-*.cpp)
list(SORT corvanite_plan_sources)
add_library(corvanite_plan STATIC ${corvanite_plan_sources})
target_link_libraries(corvanite_plan PUBLIC corvanite_base corvanite_drift corvanite_folder_ingest_report
                      corvanite_placement_row corvanite_solve_record)

# The solve as the planner reads it.
add_library(corvanite_solve_record STATIC ${CMAKE_CURRENT_LIST_DIR}/solve.cpp)
target_link_libraries(corvanite_solve_record PUBLIC corvanite_base corvanite_drift)
# One placed clip row of a plan as its readers see it.
add_library(corvanite_placement_row STATIC ${CMAKE_CURRENT_LIST_DIR}/placement-row.cpp)
target_link_libraries(corvanite_placement_row PUBLIC corvanite_base)
