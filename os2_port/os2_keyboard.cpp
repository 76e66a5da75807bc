// krt2's keyboard: OS/2's keyboard calls on the default keyboard.
#include "host/os2_api/os2_system.h"
#include "link/keyboard.h"

namespace krt {

namespace {
constexpr uint16_t DEFAULT_KEYBOARD = 0;
}  // namespace

bool operator_key_waiting() {
    KBDKEYINFO key{};
    KbdPeek(&key, DEFAULT_KEYBOARD);
    return (key.fbStatus & KBD_FINAL_CHAR_IN) != 0;
}

int operator_read_key() {
    KBDKEYINFO key{};
    KbdCharIn(&key, IO_WAIT, DEFAULT_KEYBOARD);
    return (key.fbStatus & KBD_FINAL_CHAR_IN) != 0 ? key.chChar : -1;
}

}  // namespace krt
