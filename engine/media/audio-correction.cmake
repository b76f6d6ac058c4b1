# Corrected audio copies: tempo and phase-delay copies of recorder sound,
# checked and proven before they are renamed into place.
add_library(corvanite_audio_correction STATIC
  ${CMAKE_CURRENT_LIST_DIR}/audio-correction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio-correction-media.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio-correction-resample.cpp)
target_link_libraries(corvanite_audio_correction PUBLIC corvanite_base corvanite_tools corvanite_envelope)
