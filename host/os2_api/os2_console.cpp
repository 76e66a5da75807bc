// The OS/2 keyboard and screen calls krt2 makes, over the console.
#include "host/console/console.h"
#include "host/os2_api/os2_system.h"

namespace krt {

uint16_t KbdPeek(KBDKEYINFO* key, uint16_t) {
    *key = KBDKEYINFO{};
    if (!kbd_key_waiting()) return 0;
    key->fbStatus = KBD_FINAL_CHAR_IN;
    return 0;
}

uint16_t KbdCharIn(KBDKEYINFO* key, uint16_t, uint16_t) {
    *key = KBDKEYINFO{};
    const int c = kbd_read_key();
    if (c < 0) return 0;
    key->chChar = static_cast<uint8_t>(c);
    key->fbStatus = KBD_FINAL_CHAR_IN;
    return 0;
}

uint16_t VioWrtTTY(const char* text, uint16_t length, uint16_t) {
    console_write(text, length);
    return 0;
}

}  // namespace krt
