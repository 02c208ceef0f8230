# Read by ctest in a cross build, after each directory's tests are listed: the tests that
# cannot pass there for the emulator's or the PC's reasons, never the daemon's, by name with
# the reason. They are disabled ("Not Run (Disabled)") and the reason is printed. A name
# stands for the test and for each of its parameter instances (name/...).
#
# Under qemu-user (RCKEYD_TESTS_EMULATED):
set(RCKEYD_EMULATOR_SKIPS
    "PreloadTest.NameEndingAtAPageEdgeIsReadNoFurther"
    "qemu-user has no process_vm_readv, the simulated driver's guarded copy from the caller"
    "Requests/IrNameField.ShortNameAtThePageEndArrivesAsAZeroPaddedField"
    "qemu-user has no process_vm_readv, the fake driver's guarded read of the name field"
    "Requests/IrNameField.NameOf31CharactersFillsTheFieldWithItsNul"
    "qemu-user has no process_vm_readv, the fake driver's guarded read of the name field"
    "PreloadTest.WithoutABenchEverythingPassesThrough"
    "qemu-user answers an ioctl it does not know with ENOSYS, where the kernel says ENOTTY"
)
# In every cross build (RCKEYD_TESTS_FOREIGN_SHELL): the broadcast command runs in the PC's
# own /bin/sh, whose loader cannot load the target's interposer and says so on the daemon's
# standard error, which these tests hold to the command's own lines.
set(RCKEYD_FOREIGN_SHELL_SKIPS
    "Table/AmFault.KeysGoOnAfterTheBroadcast"
    "the PC's /bin/sh runs the broadcast and its loader reports the target's interposer"
    "AmFault.HangingForASecondHoldsTheKeysBack"
    "the PC's /bin/sh runs the broadcast and its loader reports the target's interposer"
)

set(rckeyd_skips)
if(RCKEYD_TESTS_EMULATED)
    list(APPEND rckeyd_skips ${RCKEYD_EMULATOR_SKIPS})
endif()
if(RCKEYD_TESTS_FOREIGN_SHELL)
    list(APPEND rckeyd_skips ${RCKEYD_FOREIGN_SHELL_SKIPS})
endif()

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
            string(LENGTH "${rckeyd_name}/" rckeyd_length)
            string(SUBSTRING "${rckeyd_test}" 0 ${rckeyd_length} rckeyd_head)
            if(rckeyd_test STREQUAL rckeyd_name OR rckeyd_head STREQUAL "${rckeyd_name}/")
                set_tests_properties("${rckeyd_test}" PROPERTIES DISABLED TRUE)
                message("not run in this cross build: ${rckeyd_test}: ${rckeyd_reason}")
            endif()
            math(EXPR i "${i} + 2")
        endwhile()
    endforeach()
endforeach()
