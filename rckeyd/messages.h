// SPDX-License-Identifier: Apache-2.0
// The daemon's messages that integrators grep for and tests expect, each written once: the
// daemon prints these, the tests build the lines they expect from them, and the README's
// message catalogue lists them (tests/docs holds the two together). A text without a line end
// goes out through console_puts, which adds one, unless its comment says it has none.
#pragma once

// The key map loader.
constexpr const char MSG_KEY_MAP_UNREADABLE[] = "can't open the key.xml";
constexpr const char MSG_KEY_MAP_NO_ROOT[] = "style.xml is empty file ";
constexpr const char MSG_KEY_MAP_ROOT[] = "RootElement=%s\n";
constexpr const char MSG_KEY_MAP_WRONG_ROOT[] = "document of the wrong type, root node != root";
constexpr const char MSG_KEY_MAP_REMOTE[] = "remote controler name=%s\n";
constexpr const char MSG_KEY_MAP_ENTRY[] = "   linux_keycode=0x%04x, ir_keycode=0x%.08llx, %s\n";
constexpr const char MSG_KEY_MAP_FULL[] =
    "we only support max num %d keys in one Remote controler\n";
// Before the two lines of a file that is not loaded; rckeymap check says the same.
constexpr const char MSG_KEY_MAP_TOO_LARGE[] =
    "the key map is larger than %ld bytes: nothing is loaded from it\n";

// Wake-up set-up.
constexpr const char MSG_WAKEUP_KEY[] = "power %u resume value =0x%x%x \n";
constexpr const char MSG_WAKEUP_SET[] = "PowerResumSet  ok.";

// Start-up guards: a closed standard descriptor that /dev/null cannot replace (log only, as
// nothing else is safe to write to); a descriptor limit too low for the service and the
// broadcast, on standard error (perror) and in the log.
constexpr const char MSG_LOG_STDIO_CLOSED[] =
    "Standard descriptor %d is closed and /dev/null cannot be opened";
constexpr const char MSG_FEW_DESCRIPTORS[] =
    "Too few descriptors for the infrared service and the power broadcast";
constexpr const char MSG_FEW_DESCRIPTORS_LOG[] =
    "Descriptor limit %llu is below %llu: the infrared service and the power broadcast may fail";

// Start-up: the first without a line end, so the IR set-up's messages run on after it.
constexpr const char MSG_IR_OPENING[] = "IR_Open-ing...";
constexpr const char MSG_IR_THREAD[] = "Creating ir  thread";

// The key loop: the first two without a line end.
constexpr const char MSG_POWER_KEY[] = "ir_sample_thread POWER!";
constexpr const char MSG_KEY_READ[] = "IR got value linux_key:%d; status:%d; infraredState:%d;...";
constexpr const char MSG_KEY_DEBUG[] =
    "Received key: 0x%.08llx,linux_keycode =0x%x,%d,%d, %s,\tprotocol: %s.\n";
constexpr const char MSG_SYMBOLS[] = "Received symbols [%d, %d].\n";
// The power key's broadcast command outlived its wait; a press while it still runs (said once).
constexpr const char MSG_BROADCAST_LATE[] =
    "Power broadcast still running after %d ms, keys go on\n";
constexpr const char MSG_BROADCAST_BUSY[] =
    "Power broadcast not sent: the last one is still running; none is sent until it ends\n";

// The command line: each option as it is read, and the one-shot protocol commands (-l, -g, -s/-e);
// the two "Fail to ..." texts with "!\n" go through perror.
constexpr const char MSG_OPTION_FETCH_MODE[] = "key fetch mode set to :%d\n";
constexpr const char MSG_OPTION_KEYUP_EVENT[] = "keyup event set to %d\n";
constexpr const char MSG_OPTION_KEYUP_TIMEOUT[] = "keyup timeout set to %d\n";
constexpr const char MSG_OPTION_REPEAT_EVENT[] = "repeat event set to %d\n";
constexpr const char MSG_OPTION_REPEAT_INTERVAL[] = "repeat interval set to %d\n";
constexpr const char MSG_OPTION_READ_TIMEOUT[] = "read syscall timeout set to %d\n";
constexpr const char MSG_OPTION_MODULE_BAD[] = "-E parameter not correct, only 0 or 1 allowed!";
constexpr const char MSG_OPTION_MODULE[] = "Set ir mode to %s state!\n";
constexpr const char MSG_PROTOCOL_LIST[] = "Available default protocols list:";
constexpr const char MSG_PROTOCOL_OPEN_FAILED[] = "Fail to open ir device!\n";
constexpr const char MSG_PROTOCOL_STATUS_FAILED[] = "Fail to get protocol status!";
constexpr const char MSG_PROTOCOL_QUERY[] = "try to get the enable status of %s\n";
constexpr const char MSG_PROTOCOL_STATUS[] = "The status of %s is :%s\n";
// -g with the empty name, which no decoder can have: every built-in decoder's state at once.
constexpr const char MSG_PROTOCOL_QUERY_ALL[] =
    "try to get the enable status of every default protocol";
constexpr const char MSG_PROTOCOL_STATUS_FAILED_OF[] = "Fail to get protocol status of %s!\n";
constexpr const char MSG_PROTOCOL_SET_FAILED[] = "Fail to set prot_enable!\n";
constexpr const char MSG_PROTOCOL_ENABLE_VALUE[] = "protocol enable status will set to :%d\n";
constexpr const char MSG_PROTOCOL_SET[] = "Try set enable status %d to protocol %s.\n";
constexpr const char MSG_PROTOCOL_SET_ERROR[] = "Fail to set enable status of %s\n";
constexpr const char MSG_PROTOCOL_CHECK[] = "Check it out if we do have set succussfully!";
constexpr const char MSG_PROTOCOL_CHECK_PASS[] = "Check pass!";
constexpr const char MSG_PROTOCOL_CHECK_FAIL[] = "Check fail!";

// Start-up: the checks of the settings, each followed by the usage text, and the fatal failures,
// the IR set-up's and the thread's through perror.
constexpr const char MSG_FETCH_MODE_ERROR[] = "fetch mode error!";
constexpr const char MSG_KEYUP_EVENT_ERROR[] = "keyup event error!";
constexpr const char MSG_OPTION_REPEATED[] = "Only -g [-s -e] option can be set more than once!";
constexpr const char MSG_KEYUP_EVENT_FAILED[] = "Fail to set keyup event!";
constexpr const char MSG_KEYUP_TIMEOUT_UNSUPPORTED[] =
    "This version cannot support dynamicly change keyup timeout!";
constexpr const char MSG_REPEAT_EVENT_FAILED[] = "Fail to set repeat key event!";
constexpr const char MSG_REPEAT_INTERVAL_FAILED[] = "Fail to set repeat interval!";
constexpr const char MSG_FETCH_MODE_FAILED[] = "Fail to set key fetch mode!";
constexpr const char MSG_MODULE_FAILED[] = "Fail to set enable state of ir module!";
constexpr const char MSG_VINPUT_FATAL[] =
    "can't open zq_vinput,so we can't use ir ,please check vinput driver";
constexpr const char MSG_IR_OPEN_FAILED[] = "Fail to open ir dev!";
constexpr const char MSG_THREAD_FAILED[] = "Failt to create thread!";
constexpr const char MSG_THREAD_EXIT[] = "Ir sample thread exit! Bye!";
constexpr const char MSG_LOG_SERVICE_CREATING[] = "Creating infrared service thread...\n";
constexpr const char MSG_LOG_SERVICE_CREATED[] = "Created infrared service!\n";

// Wake-up and GPIO set-up failures; the GPIO line names the source file and the line of the call.
constexpr const char MSG_PMOC_INIT_FAILED[] = "ZQ_UNF_PMOC_Init err, 0x%08x !\n";
constexpr const char MSG_PMOC_DEV_TYPE_FAILED[] = "ZQ_UNF_PMOC_SetDevType err, 0x%08x !\n";
constexpr const char MSG_PMOC_WAKEUP_FAILED[] = "ZQ_UNF_PMOC_SetWakeUpAttr err, 0x%08x !\n";
constexpr const char MSG_GPIO_FAILED[] = "%s: %d ErrorCode=0x%x\n";

// The vendor libraries, loaded at start-up: a library or an entry point that the loader refused,
// with its reason, on standard error (a line end added) and in the log; start-up goes on.
constexpr const char MSG_VENDOR_LIBRARY_FAILED[] = "Cannot load vendor library %s: %s";
constexpr const char MSG_VENDOR_ENTRY_FAILED[] = "Cannot find %s in vendor library %s: %s";

// The IR device client.
constexpr const char MSG_IR_NOT_OPEN[] = "IR is not open.";
constexpr const char MSG_IR_OPEN_ERROR[] = "open IR err.%s\n";
constexpr const char MSG_IR_CLOSE_ERROR[] = "Close IR err.";
constexpr const char MSG_IR_TIMEOUT_ZERO[] = "prompt:u32TimeoutMs == 0, set to 108";
constexpr const char MSG_IR_TIMEOUT_CAPPED[] = "prompt:u32TimeoutMs > 65536, set to 65536";
constexpr const char MSG_IR_FETCH_MODE_BAD[] = "only 0 or 1 is allowed!";
constexpr const char MSG_IR_FETCH_MODE_FAILED[] = "Fail to set symbol mode!";
constexpr const char MSG_IR_MODULE_BAD[] = "para bEnable is invalid,please set 1,or 0,";
constexpr const char MSG_IR_FLAG_BAD[] = "para bEnable is invalid.";
constexpr const char MSG_IR_NO_STATUS[] = "para penPressStatus is null.";
constexpr const char MSG_IR_NO_CODE[] = "para pu64KeyId is null.";
constexpr const char MSG_IR_NO_PROTOCOL_BUFFER[] = "Invalid protocol buffer!";
constexpr const char MSG_IR_CODE_TOO_WIDE[] = "This infrared code constains more than 64bits data!";
constexpr const char MSG_IR_NO_SYMBOL[] = "Invalid parameters!";

// Virtual input.
constexpr const char MSG_VINPUT_OPEN_FAILED[] = "can't open Vinput,%s\n";
constexpr const char MSG_VINPUT_KEY_NO_DEVICE[] = "Vinput not init";
constexpr const char MSG_VINPUT_POINTER_NO_DEVICE[] = "key Vinput not init";

// The key loop's log line, and mouse handling: its standard output lines have no line end, the
// browser-mode one goes to the log.
constexpr const char MSG_LOG_KEY_LOOP[] = "ir_sample_thread ALOGW";
constexpr const char MSG_LOG_BROWSER_MODE[] = "We are currently in browser mode!";
constexpr const char MSG_NOT_BROWSER_MODE[] = "We are currently in non-browser mode!";
constexpr const char MSG_MOUSE_MODE[] = "We are entering into MOUSE MODE!";
constexpr const char MSG_MOUSE_STEP[] = "Current g_mouse_move_step - %d!";

// The infrared service in the Android log: the first two tagged rckeyd, the last InfraredService.
constexpr const char MSG_LOG_SERVICE_STARTING[] =
    "StartInfraredService - InfraredService::start()...\n";
constexpr const char MSG_LOG_SERVICE_STARTED[] =
    "StartInfraredService - After start InfraredService...";
constexpr const char MSG_LOG_SERVICE_START[] = "start...";
// The service manager refused service.infrared, with addService's status: on standard error (a
// line end added) and in the log, tag InfraredService; keys go on.
constexpr const char MSG_SERVICE_ADD_FAILED[] =
    "Cannot register service.infrared: addService returned %d; keys go on without the service";
