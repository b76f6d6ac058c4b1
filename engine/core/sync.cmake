# Numerical core: FFT, envelope conditioning and phase-transform correlation.
add_library(corvanite_sync STATIC
  ${CMAKE_CURRENT_LIST_DIR}/sync.cpp)
target_link_libraries(corvanite_sync PUBLIC corvanite_base PRIVATE PkgConfig::FFTW3)
