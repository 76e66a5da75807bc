#include "display/display.h"

namespace krt {

char msg_buf[MSG_BUF_SIZE];

void copy_remote_text(char* dest, std::size_t size, const uint8_t* text, std::size_t len) {
    if (size == 0) return;
    std::size_t out = 0;
    for (std::size_t i = 0; i < len && out + 1 < size; ++i) {
        const uint8_t c = text[i];
        // C0 and C1 controls and DEL could drive the operator's terminal.
        const bool control = c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0);
        dest[out++] = control ? '?' : static_cast<char>(c);
    }
    dest[out] = '\0';
}

}  // namespace krt
