// Which endpoint a COM port names: the environment variable KRT_COM<n>
// (a device path, "-", "fd:N" or "tcp:HOST:PORT", see host/line/endpoint.h),
// else the Linux serial device /dev/ttyS<n-1>.
#pragma once

#include <string>

namespace krt::host {

// The endpoint text for COM n (n >= 1).
std::string endpoint_spec_for_com(int n);

}  // namespace krt::host
