# The program's version, commit and build date, from the repository
# (scripts/version): in --version, in the API's build route and in the
# Windows executable's version details.
#   TAMRIX_VERSION          e.g. 1.2.0, 1.2.0-3-g1a2b3c4 or 0.0.0-412-g1a2b3c4
#   TAMRIX_COMMIT           the full commit hash ("unknown" outside a repository)
#   TAMRIX_BUILD_DATE       UTC, ISO 8601; SOURCE_DATE_EPOCH fixes it
#   TAMRIX_VERSION_NUMBERS  major,minor,patch,commits (Windows file version)
find_package(Git QUIET)
execute_process(COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/scripts/version
  OUTPUT_VARIABLE TAMRIX_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _version_status)
if(NOT _version_status EQUAL 0 OR TAMRIX_VERSION STREQUAL "")
  set(TAMRIX_VERSION "0.0.0-0-gunknown")
endif()
set(TAMRIX_COMMIT "unknown")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    OUTPUT_VARIABLE _commit OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _commit_status ERROR_QUIET)
  if(_commit_status EQUAL 0)
    set(TAMRIX_COMMIT ${_commit})
    # A commit or a checkout configures again, so that the version follows.
    foreach(_ref logs/HEAD HEAD)
      execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute --git-path ${_ref}
        WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE _ref_path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(_ref_path AND EXISTS ${_ref_path})
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_ref_path})
      endif()
    endforeach()
  endif()
endif()
string(TIMESTAMP TAMRIX_BUILD_DATE "%Y-%m-%dT%H:%M:%SZ" UTC)
if(TAMRIX_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)(-.*-([0-9]+)-g[0-9a-f]+|-([0-9]+)-g[0-9a-f]+)?")
  set(_commits 0)
  if(CMAKE_MATCH_6)
    set(_commits ${CMAKE_MATCH_6})
  elseif(CMAKE_MATCH_5)
    set(_commits ${CMAKE_MATCH_5})
  endif()
  if(_commits GREATER 65535)
    set(_commits 65535)
  endif()
  set(TAMRIX_VERSION_NUMBERS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},${_commits}")
else()
  set(TAMRIX_VERSION_NUMBERS "0,0,0,0")
endif()
message(STATUS "tamrix-ibms ${TAMRIX_VERSION} (${TAMRIX_COMMIT}, built ${TAMRIX_BUILD_DATE})")
