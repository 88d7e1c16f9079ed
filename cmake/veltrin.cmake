# Settings every target shares.
add_library(veltrin_settings INTERFACE)
target_compile_features(veltrin_settings INTERFACE cxx_std_20)
target_compile_options(veltrin_settings INTERFACE -Wall -Wextra -Wpedantic)
if(VELTRIN_WERROR)
  target_compile_options(veltrin_settings INTERFACE -Werror)
endif()
if(VELTRIN_SANITIZE)
  target_compile_options(veltrin_settings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
  target_link_options(veltrin_settings INTERFACE -fsanitize=address,undefined)
endif()
target_include_directories(veltrin_settings INTERFACE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(veltrin_settings INTERFACE Threads::Threads)

# One static library per source folder, its sub-folders included except those
# named after EXCLUDE, which are targets of their own. PUBLIC names the
# libraries its headers need, so its users get them too; PRIVATE those only its
# sources need. A folder without sources yet gives an interface library with
# the PUBLIC ones, so that its users link the same way.
function(veltrin_library name folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "EXCLUDE;PUBLIC;PRIVATE")
  set(root ${PROJECT_SOURCE_DIR}/${folder})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${root}/*.cpp)
  foreach(sub_folder ${arg_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "^${root}/${sub_folder}/")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC veltrin_settings ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE veltrin_settings ${arg_PUBLIC})
  endif()
endfunction()

# One test program per *_test.cpp file, linked with the given libraries.
function(veltrin_tests folder)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
  foreach(source ${sources})
    get_filename_component(test_name ${source} NAME_WE)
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
