# Everything that runs ffmpeg/ffprobe or reads media and caches: one library
# for the folder.
add_library(corvanite_media STATIC)
target_link_libraries(corvanite_media PUBLIC corvanite_base corvanite_sync Threads::Threads)

# The media tools: where ffmpeg and ffprobe are, and a full disk told apart.
target_sources(corvanite_media PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ffmpeg-tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/disk-full.cpp)

# The iXML chunk of a WAV or RF64 file, read from disk (the parsing of its
# text and the production metadata records are base's media-metadata.h).
target_sources(corvanite_media PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ixml-file.cpp)

# Folder walk, media classification, fingerprints, copies and proxies (one
# inventory entry and its JSON form are base's, for every module that reads a
# report).
target_sources(corvanite_media PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/folder-ingest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder-ingest-magic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder-ingest-names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder-ingest-probe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder-ingest-read.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder-ingest-walk.cpp)

# Inventory report: device grouping, probe and report caches, and the scan of
# one or several folders.
target_sources(corvanite_media PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/folder-ingest-cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder-ingest-devices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder-ingest-report.cpp)

# Which scanned files changed on disk since the report was made.
target_sources(corvanite_media PRIVATE ${CMAKE_CURRENT_LIST_DIR}/media-changes.cpp)

# Audio envelope analysis: probes, envelope decodes, the envelope cache and
# the batch analysis over a decode pool (the records they answer with are
# base's envelope.h, envelope-analysis.h and analysed-row.h).
target_sources(corvanite_media PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/envelope-batch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/envelope-cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/envelope-decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/envelope-probe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/probe-memo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/envelope-reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/envelope-samples.cpp
  ${CMAKE_CURRENT_LIST_DIR}/envelope-stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/analysis-chain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/envelope-window-reader.cpp)

# A corrected copy's sound is brought to the analysis rate in process with libsoxr.
target_link_libraries(corvanite_media PRIVATE PkgConfig::SOXR)

# On-disk caches of the sync worker: finished solves and fine-timing witnesses.
target_sources(corvanite_media PRIVATE ${CMAKE_CURRENT_LIST_DIR}/solver-cache.cpp)

# Corrected audio copies: tempo and phase-delay copies of recorder sound,
# checked and proven before they are renamed into place.
target_sources(corvanite_media PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/audio-correction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio-correction-media.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio-correction-resample.cpp)
