# Premiere Pro export: input, gates and the FCP 7 XML document
# (every premiere-xml*.cpp of this folder).
file(GLOB corvanite_premiere_xml_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/premiere-xml*.cpp)
list(SORT corvanite_premiere_xml_sources)
target_sources(corvanite_export PRIVATE ${corvanite_premiere_xml_sources})
