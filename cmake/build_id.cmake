# Writes the header that says which build this is: the project's version and,
# for a build from a git checkout, the short commit. It runs at every build so
# that a new commit or a branch switch shows at once; the file is rewritten only
# when its content changes, so an unchanged checkout recompiles nothing.
#
# In: SOURCE_DIR, VERSION, OUTPUT.

cmake_minimum_required(VERSION 3.20)

set(commit "")
find_program(GIT_PROGRAM git)
if(GIT_PROGRAM)
  # Only the source tree's own repository counts: sources unpacked inside some
  # other checkout must not take that checkout's commit.
  execute_process(COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} rev-parse --show-toplevel --short=7 HEAD
                  OUTPUT_VARIABLE lines ERROR_QUIET RESULT_VARIABLE status
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 0)
    string(REPLACE "\n" ";" lines "${lines}")
    list(GET lines 0 top)
    list(GET lines 1 head)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
    if(top STREQUAL source)
      set(commit "${head}")
    endif()
  endif()
endif()

file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT
"// Generated at build time by cmake/build_id.cmake.
#pragma once
#define DIAGSNAP_VERSION \"@VERSION@\"
#define DIAGSNAP_COMMIT \"@commit@\"
" @ONLY)
