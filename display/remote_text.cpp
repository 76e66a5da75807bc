/*
 * Makes remote texts and local names fit to print by replacing each control byte while copying;
 * both copies stop one byte short of the buffer so the NUL always fits.
 */
#include "display/display.h"

namespace krt {
namespace {

// C0 and C1 controls and DEL could drive the operator's terminal.
bool is_control(uint8_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0); }

}  // namespace

char msg_buf[MSG_BUF_SIZE];

void copy_remote_text(char* dest, std::size_t size, const uint8_t* text, std::size_t len) {
    // A zero size leaves dest untouched, as there is no room even for the NUL.
    if (size == 0) return;
    std::size_t out = 0;
    for (std::size_t i = 0; i < len && out + 1 < size; ++i) {
        const uint8_t c = text[i];
        dest[out++] = is_control(c) ? '?' : static_cast<char>(c);
    }
    dest[out] = '\0';
}

ShownName shown_name(const char* name) {
    ShownName shown{};
    std::size_t out = 0;
    for (const char* p = name; *p != '\0' && out + 1 < sizeof shown.text; ++p)
        shown.text[out++] = is_control(static_cast<uint8_t>(*p)) ? '_' : *p;
    shown.text[out] = '\0';
    return shown;
}

}  // namespace krt
