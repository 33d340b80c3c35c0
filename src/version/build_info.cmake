# Writes OUTPUT from TEMPLATE with the release version and commit of this
# build. Run at every build, so a snapshot names the commit it was built
# from; the file is rewritten only when a value changed.
#   RELEASE_VERSION  v1.2.3, or empty for a snapshot
#   BUILD_COMMIT     40 lower-case hex digits, or "unknown"
#   GIT, SOURCE_DIR  the git program (may be empty) and the checkout
set(QUORLET_BUILD_COMMIT "${BUILD_COMMIT}")
set(QUORLET_VERSION_VCS_REVISION "")
if(NOT "${GIT}" STREQUAL "")
  execute_process(
    COMMAND ${GIT} rev-parse HEAD
    WORKING_DIRECTORY ${SOURCE_DIR}
    RESULT_VARIABLE git_result
    OUTPUT_VARIABLE git_revision
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
  if(git_result EQUAL 0 AND git_revision MATCHES "^[0-9a-f]+$")
    set(QUORLET_VERSION_VCS_REVISION ${git_revision})
  endif()
endif()

set(QUORLET_VERSION_RELEASE "${RELEASE_VERSION}")
if("${QUORLET_VERSION_RELEASE}" STREQUAL "")
  set(snapshot_commit "0000000")
  if(NOT QUORLET_BUILD_COMMIT STREQUAL "unknown")
    set(snapshot_commit ${QUORLET_BUILD_COMMIT})
  elseif(NOT QUORLET_VERSION_VCS_REVISION STREQUAL "")
    set(snapshot_commit ${QUORLET_VERSION_VCS_REVISION})
  endif()
  string(SUBSTRING "${snapshot_commit}0000000" 0 7 snapshot_commit)
  set(QUORLET_VERSION_RELEASE "v0.0.0-SNAPSHOT-${snapshot_commit}")
endif()

configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
