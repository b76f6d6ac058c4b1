# Mic pieces under the camera clips and the sync check of the finished file.
target_sources(corvanite_export PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/mic-split.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pass/mic-pass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hearing/mic-split-audio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/check/mic-split-check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/check/mic-split-check-fcpxml.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hearing/mic-split-held-sound.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pass/mic-split-losses.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pieces/mic-split-pieces.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hearing/mic-split-prepare.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mic-split-premiere.cpp
  ${CMAKE_CURRENT_LIST_DIR}/check/mic-split-read.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hearing/mic-split-piece-read.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pieces/mic-split-resample.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mic-split-rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hearing/mic-split-tracks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hearing/mic-split-wav.cpp)
# Pieces that follow a recorder's clock are resampled with libsoxr.
target_link_libraries(corvanite_export PRIVATE PkgConfig::SOXR)
