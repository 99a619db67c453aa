# Shared compile settings and the two functions every area uses.

add_library(vostrel_options INTERFACE)
target_include_directories(vostrel_options INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
target_compile_options(vostrel_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
if(VOSTREL_SANITIZE)
  target_compile_options(vostrel_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(vostrel_options INTERFACE -fsanitize=address,undefined)
endif()

# vostrel_add_library(<name> [DEPS <targets>...])
#   A static library of every .cpp file in the calling folder and its
#   subfolders (excluding folders that hold a CMakeLists.txt of their own).
function(vostrel_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB_RECURSE nested LIST_DIRECTORIES false ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(n IN LISTS nested)
    get_filename_component(ndir ${n} DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${ndir}/")
  endforeach()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC vostrel_options ${ARG_DEPS})
endfunction()

# vostrel_add_test(<name> [DEPS <targets>...])
#   A GoogleTest executable of every .cpp file in the calling folder.
function(vostrel_add_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE vostrel_options GTest::gtest GTest::gtest_main ${ARG_DEPS})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "VOSTREL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
