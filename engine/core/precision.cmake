# Fine timing of proven links: window reads at 1 ms, witnesses, fine-timing cache.
file(GLOB corvanite_precision_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/precision-refinement*.cpp)
list(SORT corvanite_precision_sources)
add_library(corvanite_precision STATIC ${corvanite_precision_sources})
target_link_libraries(corvanite_precision PUBLIC corvanite_base corvanite_envelope corvanite_sync corvanite_plan)
