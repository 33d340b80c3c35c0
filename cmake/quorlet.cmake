# Shared build rules: warnings, sanitizers and the component helpers.
add_library(quorlet_flags INTERFACE)
target_compile_options(quorlet_flags INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
# Calls into shared libraries (libc, libstdc++, OpenSSL) go through the GOT
# directly instead of a PLT stub: one jump fewer on each of them.
target_compile_options(quorlet_flags INTERFACE -fno-plt)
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
  # g++ refuses Asio's atomic fences under ThreadSanitizer.
  add_compile_definitions(BOOST_ASIO_DISABLE_FENCED_BLOCK)
elseif(NOT QUORLET_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUORLET_SANITIZE must be empty, address or thread")
endif()
if(QUORLET_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Drops sources that do not exist yet (a component being written while its
# neighbours build); under CI a missing source is an error.
function(quorlet_existing_sources out)
  set(kept "")
  foreach(src IN LISTS ARGN)
    if(IS_ABSOLUTE ${src})
      set(path ${src})
    else()
      set(path ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    if(EXISTS ${path})
      list(APPEND kept ${src})
    elseif(DEFINED ENV{CI})
      message(FATAL_ERROR "missing source ${path}")
    else()
      message(WARNING "skipping missing source ${path}")
    endif()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# quorlet_library(<name> SOURCES ... [DEPS ...])
# Builds the static library quorlet_<name> for one component.
function(quorlet_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  quorlet_existing_sources(sources ${ARG_SOURCES})
  if(NOT sources)
    add_library(quorlet_${name} INTERFACE)
    target_link_libraries(quorlet_${name} INTERFACE quorlet_flags ${ARG_DEPS})
    return()
  endif()
  add_library(quorlet_${name} STATIC ${sources})
  target_link_libraries(quorlet_${name} PUBLIC quorlet_flags ${ARG_DEPS})
endfunction()

# quorlet_test(<name> SOURCES ... [DEPS ...] [LABELS concurrency])
# One GoogleTest binary per component; each test case becomes a CTest test.
function(quorlet_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT QUORLET_TESTS)
    return()
  endif()
  quorlet_existing_sources(sources ${ARG_SOURCES})
  if(NOT sources)
    return()
  endif()
  add_executable(quorlet_${name}_test ${sources})
  target_link_libraries(quorlet_${name}_test PRIVATE quorlet_flags ${ARG_DEPS}
                        GTest::gtest GTest::gmock GTest::gtest_main)
  # Test discovery passes properties on as a flat list, so each test gets
  # one label: "concurrency" for tests that also run under ThreadSanitizer,
  # else the component; the component also prefixes every test name.
  if(ARG_LABELS)
    list(GET ARG_LABELS 0 label)
  else()
    set(label ${name})
  endif()
  gtest_discover_tests(quorlet_${name}_test DISCOVERY_MODE PRE_TEST
                       DISCOVERY_TIMEOUT 60 TEST_PREFIX "${name}."
                       PROPERTIES LABELS ${label} TIMEOUT 300)
endfunction()
