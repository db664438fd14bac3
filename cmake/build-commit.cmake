# cmake -DSOURCE=DIR -DOUT=FILE -P build-commit.cmake: writes FILE, a header
# that defines CGP_COMMIT as the commit the source is (dist/source-commit:
# CGP_SOURCE_REVISION where set, the tarball's, the clone's), or "unknown"
# where none can be told; rewritten only when that changes, so that only a
# new commit builds the keeper's metrics again.
execute_process(COMMAND ${SOURCE}/dist/source-commit build-commit
                OUTPUT_VARIABLE commit ERROR_QUIET RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
if(status EQUAL 0)
  string(REGEX REPLACE " .*" "" commit "${commit}")
else()
  set(commit unknown)
endif()
set(text "// Written by the build (cmake/build-commit.cmake).\n#define CGP_COMMIT \"${commit}\"\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
