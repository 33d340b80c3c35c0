# The release-signing key a build may carry: empty, or one minisign public
# key line, 56 base64 characters decoding to 42 bytes that begin with "Ed"
# (so "RW" and one of Q R S T). CMake's regular expressions have no {n}
# repetition: the length is checked on its own.
function(quorlet_check_release_key key)
  if(key STREQUAL "")
    return()
  endif()
  string(LENGTH "${key}" length)
  if(NOT length EQUAL 56 OR NOT key MATCHES "^RW[QRST][A-Za-z0-9+/]+$")
    message(FATAL_ERROR "QUORLET_RELEASE_KEY must be one minisign public key line of 56 base64 "
                        "characters, not '${key}'")
  endif()
endfunction()

# As a script: cmake -DQUORLET_RELEASE_KEY=<line> -P release_key.cmake
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  quorlet_check_release_key("${QUORLET_RELEASE_KEY}")
endif()
