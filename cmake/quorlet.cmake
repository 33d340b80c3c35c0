# Shared build rules: warnings, sanitizers and the component helpers.
add_library(quorlet_flags INTERFACE)
target_compile_options(quorlet_flags INTERFACE -Wall -Wextra -Wno-missing-field-initializers
                       -Wnon-virtual-dtor)
# Shadowing is checked by g++, the compiler scripts/test builds with -Werror.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(quorlet_flags INTERFACE -Wshadow)
endif()
# Calls into shared libraries (libc, libstdc++, OpenSSL) go through the GOT
# directly instead of a PLT stub: one jump fewer on each of them.
target_compile_options(quorlet_flags INTERFACE -fno-plt)
if(QUORLET_WERROR)
  target_compile_options(quorlet_flags INTERFACE -Werror)
endif()
target_include_directories(quorlet_flags INTERFACE ${CMAKE_SOURCE_DIR}/src)

# The executable runs as root: every object is built position-independent,
# with stack protectors and, where the optimiser can see buffer sizes, with
# checked string and memory calls; executables link as PIE with a read-only
# relocation table and every symbol bound at start.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()
target_compile_options(quorlet_flags INTERFACE -fstack-protector-strong)
if(QUORLET_SANITIZE STREQUAL "" AND NOT QUORLET_FUZZ)
  set(optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
  if(NOT QUORLET_TEST_CXX_FLAGS STREQUAL "")
    # Test code (test binaries and kits) built with flags of its own may go
    # without the optimiser, which the checked calls need.
    set(optimised $<AND:${optimised},$<NOT:$<BOOL:$<TARGET_PROPERTY:QUORLET_TEST_CODE>>>>)
  endif()
  target_compile_options(quorlet_flags INTERFACE $<${optimised}:-U_FORTIFY_SOURCE>
                         $<${optimised}:-D_FORTIFY_SOURCE=3>)
endif()
target_link_options(quorlet_flags INTERFACE -Wl,-z,relro,-z,now)
# Debug and sanitizer builds also check the standard library's preconditions
# (bounds of operator[], front() of an empty container, ...).
if(CMAKE_BUILD_TYPE STREQUAL "Debug" OR NOT QUORLET_SANITIZE STREQUAL "" OR QUORLET_FUZZ)
  target_compile_definitions(quorlet_flags INTERFACE _GLIBCXX_ASSERTIONS)
endif()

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
  # Coverage for the fuzzer in the code the targets reach; the test code
  # built in the same tree goes without.
  add_compile_options($<$<NOT:$<BOOL:$<TARGET_PROPERTY:QUORLET_TEST_CODE>>>:-fsanitize=fuzzer-no-link>
                      -fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# quorlet_library(<name> SOURCES ... [DEPS ...])
# Builds the static library quorlet_<name> for one component.
function(quorlet_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(quorlet_${name} STATIC ${ARG_SOURCES})
  target_link_libraries(quorlet_${name} PUBLIC quorlet_flags ${ARG_DEPS})
  # Test kits (quorlet_*_testing) are built only for what links them, and
  # with the test binaries' flags.
  if(name MATCHES "_testing$")
    set_target_properties(quorlet_${name} PROPERTIES EXCLUDE_FROM_ALL ON QUORLET_TEST_CODE ON)
    target_compile_options(quorlet_${name} PRIVATE ${QUORLET_TEST_CXX_FLAGS})
  endif()
endfunction()

# quorlet_test(<name> SOURCES ... [DEPS ...] [LABELS concurrency])
# One GoogleTest binary per component; each test case becomes a CTest test.
function(quorlet_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT QUORLET_TESTS)
    return()
  endif()
  add_executable(quorlet_${name}_test ${ARG_SOURCES})
  set_target_properties(quorlet_${name}_test PROPERTIES QUORLET_TEST_CODE ON)
  target_compile_options(quorlet_${name}_test PRIVATE ${QUORLET_TEST_CXX_FLAGS})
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
