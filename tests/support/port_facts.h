// What the port operations' table expects of the backend a test binary
// links: the few numbers in which the FOSSIL and the OS/2 programs differ.
#pragma once

#include <cstdint>

namespace krt::testing {

struct PortFacts {
    uint16_t queue_size;          // bytes com_putc collects before handing them over
    int16_t poll_cs;              // virtual hundredths one poll interval of com_getc lasts
    int16_t attention_pause_cs;   // the pause code's length in an attention string
    const char* tag;              // program name in texts sent to the remote
};

extern const PortFacts port_facts;

}  // namespace krt::testing
