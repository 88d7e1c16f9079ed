# docs/veltrin.sql is the one source of the schema script; the program carries
# the same text, compiled in from it.
set(schema_file ${PROJECT_SOURCE_DIR}/docs/veltrin.sql)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${schema_file})
file(READ ${schema_file} VELTRIN_SCHEMA_TEXT)
string(FIND "${VELTRIN_SCHEMA_TEXT}" ")veltrin_schema\"" delimiter_at)
if(NOT delimiter_at EQUAL -1)
  message(FATAL_ERROR "docs/veltrin.sql holds the raw string delimiter )veltrin_schema\"")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/veltrin_schema.cpp.in
               ${PROJECT_BINARY_DIR}/generated/veltrin_schema.cpp @ONLY)
target_sources(veltrin_schema PRIVATE ${PROJECT_BINARY_DIR}/generated/veltrin_schema.cpp)
