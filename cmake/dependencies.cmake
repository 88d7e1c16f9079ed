find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets Test)
find_package(SQLite3 REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip>=1.7)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)

if(WIN32)
  # Cross-built by scripts/windows-deps. The header-only libraries come from
  # the host (nlohmann, fmt, Boost), staged in the prefix's include/host.
  set(CURL_NO_CURL_CMAKE ON)
  find_package(CURL 7.88 REQUIRED)
  find_path(VELTRIN_HOST_HEADERS NAMES nlohmann/json.hpp PATH_SUFFIXES host REQUIRED)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${VELTRIN_HOST_HEADERS})
  add_library(fmt::fmt INTERFACE IMPORTED)
  target_include_directories(fmt::fmt SYSTEM INTERFACE ${VELTRIN_HOST_HEADERS})
  target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
  add_library(Boost::headers INTERFACE IMPORTED)
  target_include_directories(Boost::headers SYSTEM INTERFACE ${VELTRIN_HOST_HEADERS})
else()
  find_package(Boost 1.74 REQUIRED)
  find_package(CURL 7.88 REQUIRED COMPONENTS HTTPS SMTP SMTPS SSL)
  find_package(nlohmann_json 3.11 REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_package(fmt 9 REQUIRED)
endif()

# The name under which the system's loader finds the library `file` links to
# (its ELF SONAME), for a library the program opens at its first use.
function(veltrin_soname variable file)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${file} OUTPUT_VARIABLE headers
                  COMMAND_ERROR_IS_FATAL ANY)
  if(NOT headers MATCHES "SONAME +([^ \n]+)")
    message(FATAL_ERROR "${file} names no SONAME")
  endif()
  set(${variable} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
