# Audio envelope analysis: probes, envelope decodes, the envelope cache and
# the batch analysis over a decode pool.
add_library(corvanite_envelope STATIC
  ${CMAKE_CURRENT_LIST_DIR}/envelope.cpp
  ${CMAKE_CURRENT_LIST_DIR}/envelope-analysis.cpp
  ${CMAKE_CURRENT_LIST_DIR}/envelope-batch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/envelope-cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/envelope-decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/envelope-probe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/envelope-reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/envelope-samples.cpp
  ${CMAKE_CURRENT_LIST_DIR}/envelope-stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/envelope-window-reader.cpp)
target_link_libraries(corvanite_envelope
  PUBLIC corvanite_base corvanite_tools corvanite_sync corvanite_metadata)
