# SPDX-License-Identifier: Apache-2.0
# Read by ctest in a build run under qemu-user, after each directory's tests are listed: the
# tests that cannot pass there for the emulator's reasons, never the daemon's, by name with the
# reason. They are disabled ("Not Run (Disabled)") and the reason is printed. A name stands for
# the test and for each of its parameter instances (name/...); a parameter instance's own name
# stands for it alone.
set(rckeyd_skips
    "PreloadTest.NameEndingAtAPageEdgeIsReadNoFurther"
    "qemu-user has no process_vm_readv, the simulated driver's guarded copy from the caller"
    "Requests/IrNameField.ShortNameAtThePageEndArrivesAsAZeroPaddedField"
    "qemu-user has no process_vm_readv, the fake driver's guarded read of the name field"
    "Requests/IrNameField.NameOf31CharactersFillsTheFieldWithItsNul"
    "qemu-user has no process_vm_readv, the fake driver's guarded read of the name field"
    "PreloadTest.WithoutABenchEverythingPassesThrough"
    "qemu-user answers an ioctl it does not know with ENOSYS, where the kernel says ENOTTY"
    "TransportTest.BrokenObjectFramesCloseTheirDescriptors"
    "qemu-user neither flags MSG_CTRUNC nor closes a descriptor past the receiver's buffer"
    "Table/DescriptorLimit.IsReportedOnceWhereTheServiceOrBroadcastWouldFail"
    "qemu-user holds descriptors of its own, so a low descriptor limit leaves the daemon fewer than on the box"
    "Table/StuckKeySignal.ReleasesWhatIsPressedAndEnds/Quit"
    "qemu-user writes a line of its own on the daemon's standard error when a signal that dumps core ends it"
    "Table/StuckKeySignal.ReleasesWhatIsPressedAndEnds/RtMax"
    "qemu-user takes real-time signals of the host for its own, so the guest's highest cannot be sent"
)

# The tests gtest_discover_tests has listed so far, in its <target>_TESTS variables.
get_cmake_property(rckeyd_variables VARIABLES)
list(LENGTH rckeyd_skips rckeyd_skip_words)
foreach(rckeyd_list IN LISTS rckeyd_variables)
    list(FIND rckeyd_done_lists "${rckeyd_list}" rckeyd_done)
    if(NOT rckeyd_list MATCHES "_TESTS$" OR rckeyd_done GREATER -1)
        continue()
    endif()
    list(APPEND rckeyd_done_lists ${rckeyd_list})
    foreach(rckeyd_test IN LISTS ${rckeyd_list})
        set(i 0)
        while(i LESS rckeyd_skip_words)
            list(GET rckeyd_skips ${i} rckeyd_name)
            math(EXPR j "${i} + 1")
            list(GET rckeyd_skips ${j} rckeyd_reason)
            # The name itself, one of its instances (name/...), or one instance named with its
            # parameter (name  # GetParam() = ...).
            string(LENGTH "${rckeyd_name}/" rckeyd_length)
            string(SUBSTRING "${rckeyd_test}" 0 ${rckeyd_length} rckeyd_head)
            if(rckeyd_test STREQUAL rckeyd_name OR rckeyd_head STREQUAL "${rckeyd_name}/" OR
               rckeyd_head STREQUAL "${rckeyd_name} ")
                set_tests_properties("${rckeyd_test}" PROPERTIES DISABLED TRUE)
                message("not run under qemu: ${rckeyd_test}: ${rckeyd_reason}")
            endif()
            math(EXPR i "${i} + 2")
        endwhile()
    endforeach()
endforeach()
