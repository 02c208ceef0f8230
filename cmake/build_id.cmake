# SPDX-License-Identifier: Apache-2.0
# Writes OUTPUT naming the commit SOURCE_DIR is at ("-dirty" with changes not committed), and
# leaves it untouched when that did not change, so that nothing is rebuilt for it.
execute_process(COMMAND git -C "${SOURCE_DIR}" describe --always --dirty --abbrev=12
                OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR commit STREQUAL "")
    set(commit "unknown")
endif()
file(WRITE "${OUTPUT}.new" "#define RCKEYD_BUILD_COMMIT \"${commit}\"\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
