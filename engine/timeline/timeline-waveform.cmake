# Waveform pictures for the timeline lanes: peaks from decoded PCM and their cache.
add_library(corvanite_waveform STATIC ${CMAKE_CURRENT_LIST_DIR}/timeline-waveform.cpp)
target_link_libraries(corvanite_waveform PUBLIC corvanite_base corvanite_tools corvanite_envelope)
