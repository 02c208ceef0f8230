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

// Wake-up set-up.
constexpr const char MSG_WAKEUP_KEY[] = "power %u resume value =0x%x%x \n";
constexpr const char MSG_WAKEUP_SET[] = "PowerResumSet  ok.";

// Start-up guards: a descriptor limit too low for the service and the broadcast, on standard
// error (perror) and in the log.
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
// The power key's broadcast command outlived its wait, or too many did.
constexpr const char MSG_BROADCAST_LATE[] =
    "Power broadcast still running after %d ms, keys go on\n";
constexpr const char MSG_BROADCAST_SKIPPED[] =
    "Power broadcast not sent: %d earlier ones still running\n";
