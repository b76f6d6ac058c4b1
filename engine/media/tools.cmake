add_library(corvanite_tools STATIC ${CMAKE_CURRENT_LIST_DIR}/ffmpeg-tools.cpp ${CMAKE_CURRENT_LIST_DIR}/disk-full.cpp)
target_link_libraries(corvanite_tools PUBLIC corvanite_base)
