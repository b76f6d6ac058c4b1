# The setup page's files, laid out under ${page_root} by their keys and
# compiled into the program through page-files-data.S and setup-page-table.inc.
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

list(SORT page_keys)
set(page_asm "  .section .rodata\n")
set(page_table "static const PageEntry kPageEntries[] = {\n")
set(page_decls "extern \"C\" {\n")
set(page_files "")
set(index 0)
foreach(key ${page_keys})
  set(page_asm "${page_asm}  .global setup_page_${index}_begin\n  .global setup_page_${index}_end\nsetup_page_${index}_begin:\n  .incbin \"${page_root}${key}\"\nsetup_page_${index}_end:\n")
  set(page_decls "${page_decls}extern const char setup_page_${index}_begin[];\nextern const char setup_page_${index}_end[];\n")
  set(page_table "${page_table}  {\"${key}\", setup_page_${index}_begin, setup_page_${index}_end},\n")
  list(APPEND page_files ${page_root}${key})
  math(EXPR index "${index} + 1")
endforeach()
set(page_asm "${page_asm}  .section .note.GNU-stack,\"\",@progbits\n")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/page-files-data.S CONTENT "${page_asm}" @ONLY)
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/setup-page-table.inc
     CONTENT "${page_decls}}\n${page_table}};\n" @ONLY)
set(page_data_asm ${CMAKE_CURRENT_BINARY_DIR}/page-files-data.S)
set_source_files_properties(${page_data_asm} PROPERTIES OBJECT_DEPENDS "${page_files}")
