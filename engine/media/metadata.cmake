# Production metadata: probe tags, Broadcast-WAV and iXML, timecode.
add_library(corvanite_metadata STATIC ${CMAKE_CURRENT_LIST_DIR}/media-metadata.cpp)
target_link_libraries(corvanite_metadata PUBLIC corvanite_base)
