# Numerical core: FFT, envelope conditioning and phase-transform correlation.
add_library(corvanite_sync STATIC
  ${CMAKE_CURRENT_LIST_DIR}/sync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sync-fft.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sync-correlate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sync-buffer-posix.cpp)
# fftw3_threads (same package) only for the thread-safe planner switch.
target_link_libraries(corvanite_sync PUBLIC corvanite_base PRIVATE PkgConfig::FFTW3 fftw3_threads Threads::Threads)
