# Fine timing of proven links: window reads at 1 ms, witnesses, fine-timing cache.
file(GLOB corvanite_precision_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/precision-refinement*.cpp)
list(SORT corvanite_precision_sources)
add_library(corvanite_precision STATIC ${corvanite_precision_sources})
target_link_libraries(corvanite_precision PUBLIC corvanite_base corvanite_envelope corvanite_sync corvanite_plan)
# Fine lag samples along recorders' overlaps, for the recorder clock fit.
target_sources(corvanite_precision PRIVATE ${CMAKE_CURRENT_LIST_DIR}/clock-witnesses.cpp)
target_link_libraries(corvanite_precision PUBLIC corvanite_drift)
