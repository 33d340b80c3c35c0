# The release-key build setting, checked by the function configure uses:
# cmake -DCHECK=<cmake/release_key.cmake> -DTEST_KEY=<test key line> -P release_key_test.cmake
set(cases
  "accepted|"
  "accepted|${TEST_KEY}"
  "refused|RWSd4/097bu+t2budwz02jnKw9RVE431lYPqYJW+3l8RK27LKPKguFh"     # 55 characters
  "refused|RWSd4/097bu+t2budwz02jnKw9RVE431lYPqYJW+3l8RK27LKPKguFhgg"   # 57 characters
  "refused|RWSd4/097bu+t2budwz02jnKw9RVE431lYPqYJW+3l8RK27LKPKguF-g"    # not base64
  "refused|RWSd4/097bu+t2budwz02jnKw9RVE431lYPqYJW+3l8RK27LKPKguFh="    # padding
  "refused|AWSd4/097bu+t2budwz02jnKw9RVE431lYPqYJW+3l8RK27LKPKguFhg"    # not \"Ed\"
  "refused|RW  4/097bu+t2budwz02jnKw9RVE431lYPqYJW+3l8RK27LKPKguFhg"
  "refused|R{56}")
if(NOT TEST_KEY MATCHES "^RWS")
  message(FATAL_ERROR "TEST_KEY is not the test release key: '${TEST_KEY}'")
endif()
set(failed 0)
foreach(case IN LISTS cases)
  string(FIND "${case}" "|" bar)
  string(SUBSTRING "${case}" 0 ${bar} want)
  math(EXPR start "${bar} + 1")
  string(SUBSTRING "${case}" ${start} -1 key)
  execute_process(COMMAND ${CMAKE_COMMAND} "-DQUORLET_RELEASE_KEY=${key}" -P ${CHECK}
                  RESULT_VARIABLE result ERROR_VARIABLE err)
  # CMake wraps the message it prints.
  string(REGEX REPLACE "[ \n]+" " " err "${err}")
  if(want STREQUAL "accepted" AND NOT result EQUAL 0)
    message(SEND_ERROR "'${key}' refused: ${err}")
    set(failed 1)
  elseif(want STREQUAL "refused" AND (result EQUAL 0 OR NOT err MATCHES
         "QUORLET_RELEASE_KEY must be one minisign public key line of 56 base64 characters"))
    message(SEND_ERROR "'${key}' not refused as it should be (${result}): ${err}")
    set(failed 1)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "release key check failed")
endif()
