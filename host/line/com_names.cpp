/*
 * Maps COM port n to its line endpoint text, preferring the KRT_COM<n> environment variable.
 */
#include "host/line/com_names.h"

#include <cstdlib>

namespace krt::host {

std::string endpoint_spec_for_com(int n) {
    const std::string name = "KRT_COM" + std::to_string(n);
    if (const char* value = std::getenv(name.c_str())) return value;
    // Worked example: COM1 maps to /dev/ttyS0, because ports count from one and devices from zero.
    return "/dev/ttyS" + std::to_string(n - 1);
}

}  // namespace krt::host
