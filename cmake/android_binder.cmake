# SPDX-License-Identifier: Apache-2.0
# RCKEYD_ANDROID_BINDER: the box's binder. Android 10's frameworks/native comes from Debian's
# source package (scripts/android-source, once per build folder), and every target compiles
# against one include folder: Debian's Android headers, with binder/ taken from that tree
# instead of Debian's later copy, so the daemon sees the interface of the libbinder it links.
set(ANDROID_SOURCE_DIR ${CMAKE_BINARY_DIR}/android-source)
set(ANDROID_NATIVE_DIR ${ANDROID_SOURCE_DIR}/frameworks/native)
if(NOT EXISTS ${ANDROID_NATIVE_DIR}/.unpacked)
    execute_process(COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/android-source ${ANDROID_SOURCE_DIR}
                    RESULT_VARIABLE android_source_status)
    if(NOT android_source_status EQUAL 0)
        message(FATAL_ERROR "RCKEYD_ANDROID_BINDER: Android 10's frameworks/native could not be "
                            "fetched (scripts/android-source said why, above)")
    endif()
endif()

set(ANDROID_MERGED_INCLUDE_DIR ${CMAKE_BINARY_DIR}/android-include)
file(REMOVE_RECURSE ${ANDROID_MERGED_INCLUDE_DIR})
file(MAKE_DIRECTORY ${ANDROID_MERGED_INCLUDE_DIR})
file(GLOB android_include_entries RELATIVE ${ANDROID_INCLUDE_DIR} ${ANDROID_INCLUDE_DIR}/*)
foreach(entry ${android_include_entries})
    if(NOT entry STREQUAL "binder")
        file(CREATE_LINK ${ANDROID_INCLUDE_DIR}/${entry} ${ANDROID_MERGED_INCLUDE_DIR}/${entry}
             SYMBOLIC)
    endif()
endforeach()
file(CREATE_LINK ${ANDROID_NATIVE_DIR}/libs/binder/include/binder
     ${ANDROID_MERGED_INCLUDE_DIR}/binder SYMBOLIC)
set(ANDROID_INCLUDE_DIR ${ANDROID_MERGED_INCLUDE_DIR})
