# The setup page's files, laid out under ${page_root} by their keys.
set(SETUP_CSP "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'; font-src 'self'")
set(SETUP_SUPPORT_EMAIL ${CORVANITE_SUPPORT_EMAIL})
configure_file(${page_source}/index.html ${page_root}/index.html @ONLY)
configure_file(${page_source}/wordmark.svg ${page_root}/wordmark.svg COPYONLY)
set(page_keys /index.html /wordmark.svg)

set(fontsource ${page_source}/node_modules/@fontsource)
set(page_fonts
  "heebo/files/heebo-hebrew-400-normal.woff2=heebo-hebrew-400.woff2"
  "heebo/files/heebo-hebrew-500-normal.woff2=heebo-hebrew-500.woff2"
  "heebo/files/heebo-hebrew-700-normal.woff2=heebo-hebrew-700.woff2"
  "heebo/files/heebo-latin-400-normal.woff2=heebo-latin-400.woff2"
  "heebo/files/heebo-latin-500-normal.woff2=heebo-latin-500.woff2"
  "heebo/files/heebo-latin-700-normal.woff2=heebo-latin-700.woff2"
  "jetbrains-mono/files/jetbrains-mono-latin-500-normal.woff2=jetbrains-mono-latin-500.woff2")
set(missing_fonts "")
foreach(pair ${page_fonts})
  string(REPLACE "=" ";" pair ${pair})
  list(GET pair 0 from)
  list(GET pair 1 to)
  if(EXISTS ${fontsource}/${from})
    configure_file(${fontsource}/${from} ${page_root}/fonts/${to} COPYONLY)
    list(APPEND page_keys /fonts/${to})
  else()
    list(APPEND missing_fonts ${to})
  endif()
endforeach()
if(missing_fonts)
  message(WARNING "Setup page fonts missing (run npm ci in setup/page); the page falls back to system fonts: ${missing_fonts}")
endif()

# Compressed into the program by the desktop's embed tool, served through
# the same asset table.
set(page_files "")
foreach(key ${page_keys})
  list(APPEND page_files ${page_root}${key})
endforeach()
set(page_table_cpp ${CMAKE_CURRENT_BINARY_DIR}/setup-embedded-page.cpp)
add_custom_command(
  OUTPUT ${page_table_cpp}
  COMMAND embed-assets ${page_table_cpp} ${page_root}
  DEPENDS embed-assets ${page_files}
  COMMENT "Embedding the setup page"
  VERBATIM)
pkg_check_modules(SETUP_BROTLI REQUIRED IMPORTED_TARGET libbrotlidec)
add_library(corvanite_setup_page STATIC ${CMAKE_SOURCE_DIR}/desktop/assets/asset-table.cpp ${page_table_cpp})
target_include_directories(corvanite_setup_page PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(corvanite_setup_page PUBLIC PkgConfig::SETUP_BROTLI)
