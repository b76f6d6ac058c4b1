add_library(corvanite_solver_cache STATIC ${CMAKE_CURRENT_LIST_DIR}/solver-cache.cpp)
target_link_libraries(corvanite_solver_cache PUBLIC corvanite_base)
