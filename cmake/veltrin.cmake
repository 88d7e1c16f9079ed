# Compiler options every target shares.
add_library(veltrin_build_options INTERFACE)
target_compile_features(veltrin_build_options INTERFACE cxx_std_20)
target_compile_options(veltrin_build_options INTERFACE -Wall -Wextra -Wpedantic)
if(VELTRIN_WERROR)
  target_compile_options(veltrin_build_options INTERFACE -Werror)
endif()
if(VELTRIN_SANITIZE)
  target_compile_options(veltrin_build_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
  target_link_options(veltrin_build_options INTERFACE -fsanitize=address,undefined)
endif()
if(VELTRIN_FUZZ)
  # Coverage reaches the product's code; each fuzz target links the fuzzer's
  # own main (fuzz/CMakeLists.txt). Undefined behaviour stops the run, so
  # that libFuzzer keeps the input.
  target_compile_options(veltrin_build_options INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  target_link_options(veltrin_build_options INTERFACE -fsanitize=address,undefined)
endif()
target_link_libraries(veltrin_build_options INTERFACE Threads::Threads)

# Gives `target` the headers of `folder` (its sub-folders included except
# those named after EXCLUDE) and nothing else of src/: each library's headers
# are linked into a folder of their own under the build tree, which the library
# and every target linking it include. A header of a library not linked is not
# found, so the build itself keeps the layering honest.
function(veltrin_headers target folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "EXCLUDE")
  set(root ${PROJECT_SOURCE_DIR}/${folder})
  set(staged ${PROJECT_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${staged})
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${root}/*.h)
  foreach(sub_folder ${arg_EXCLUDE})
    list(FILTER headers EXCLUDE REGEX "^${root}/${sub_folder}/")
  endforeach()
  foreach(header ${headers})
    file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR}/src ${header})
    get_filename_component(header_folder ${staged}/${name} DIRECTORY)
    file(MAKE_DIRECTORY ${header_folder})
    file(CREATE_LINK ${header} ${staged}/${name} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${staged})
  else()
    target_include_directories(${target} PUBLIC ${staged})
  endif()
endfunction()

# One static library per source folder, its sub-folders included except those
# named after EXCLUDE, which are targets of their own. PUBLIC names the
# libraries its headers include, so its users get them too; PRIVATE those only
# its sources include. A folder with headers only gives an interface library.
function(veltrin_library name folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "EXCLUDE;PUBLIC;PRIVATE")
  set(root ${PROJECT_SOURCE_DIR}/${folder})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${root}/*.cpp)
  foreach(sub_folder ${arg_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "^${root}/${sub_folder}/")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC veltrin_build_options ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE veltrin_build_options ${arg_PUBLIC})
  endif()
  veltrin_headers(${name} ${folder} EXCLUDE ${arg_EXCLUDE})
endfunction()

# One test program per *_test.cpp file, linked with the given libraries.
# A Windows build leaves out the programs named in VELTRIN_LINUX_ONLY_TESTS.
function(veltrin_tests folder)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
  foreach(source ${sources})
    get_filename_component(test_name ${source} NAME_WE)
    if(WIN32 AND test_name IN_LIST VELTRIN_LINUX_ONLY_TESTS)
      continue()
    endif()
    add_executable(${test_name} ${source})
    target_link_libraries(${test_name} PRIVATE veltrin_test_support ${ARGN})
    gtest_discover_tests(${test_name} DISCOVERY_MODE PRE_TEST
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endforeach()
endfunction()

# `cmake --build build --target format` applies the project's style to every source.
file(GLOB_RECURSE format_sources CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/src/*.h
  ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.h
  ${PROJECT_SOURCE_DIR}/bench/*.cpp ${PROJECT_SOURCE_DIR}/demo/*.cpp)
add_custom_target(format COMMAND clang-format -i ${format_sources} VERBATIM)
