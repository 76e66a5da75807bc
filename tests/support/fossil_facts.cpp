#include "support/port_facts.h"

namespace krt::testing {

// A 128-byte queue; delays as long as they say.
const PortFacts port_facts = {128, 10, 100, "KRT"};

}  // namespace krt::testing
