# Shared build rules: warnings, sanitizers and the component helpers.
add_library(quorlet_flags INTERFACE)
target_compile_options(quorlet_flags INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
if(QUORLET_WERROR)
  target_compile_options(quorlet_flags INTERFACE -Werror)
endif()
target_include_directories(quorlet_flags INTERFACE ${CMAKE_SOURCE_DIR}/src)

if(QUORLET_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(QUORLET_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT QUORLET_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUORLET_SANITIZE must be empty, address or thread")
endif()
if(QUORLET_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# quorlet_library(<name> SOURCES ... [DEPS ...])
# Builds the static library quorlet_<name> for one component.
function(quorlet_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(quorlet_${name} STATIC ${ARG_SOURCES})
  target_link_libraries(quorlet_${name} PUBLIC quorlet_flags ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY QUORLET_LIBRARIES quorlet_${name})
endfunction()

# quorlet_test(<name> SOURCES ... [DEPS ...] [LABELS ...])
# One GoogleTest binary per component; each test case becomes a CTest test.
function(quorlet_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT QUORLET_TESTS)
    return()
  endif()
  add_executable(quorlet_${name}_test ${ARG_SOURCES})
  target_link_libraries(quorlet_${name}_test PRIVATE quorlet_flags ${ARG_DEPS}
                        GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(quorlet_${name}_test DISCOVERY_MODE PRE_TEST
                       DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${name};${ARG_LABELS}" TIMEOUT 300)
endfunction()
