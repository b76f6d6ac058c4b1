# Premiere Pro export: input, gates and the FCP 7 XML document
# (every premiere-xml*.cpp of this folder).
file(GLOB corvanite_premiere_xml_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/premiere-xml*.cpp)
list(SORT corvanite_premiere_xml_sources)
add_library(corvanite_premiere_xml STATIC ${corvanite_premiere_xml_sources})
target_link_libraries(corvanite_premiere_xml PUBLIC corvanite_base corvanite_core corvanite_export_text corvanite_inventory_entry)
